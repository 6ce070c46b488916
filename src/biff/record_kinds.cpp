#include "biff/record_kinds.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "biff/biff_recs.h"

namespace xls {

TRecordKind& TRecordKinds::Add(uint16_t id, TRecordFate fate, TRecordParseFn parse,
                               TRecordEmitFn emit) {
  TRecordKind kind;
  kind.Id = id;
  kind.Fate = fate;
  kind.Parse = parse;
  kind.Emit = emit;
  // A record kept raw keeps the CONTINUE records after it, as one stored record.
  if (fate == TRecordFate::Kept) kind.Continuation = TContinuation::Continue;
  kinds_.push_back(std::move(kind));
  return kinds_.back();
}

TRecordKind& TRecordKinds::Placed(uint16_t id, uint16_t placeholder, TRecordParseFn parse) {
  TRecordKind& kind = Add(id, TRecordFate::Modelled, parse);
  kind.Placeholder = placeholder;
  return kind;
}

void TRecordKinds::AddEach(std::initializer_list<uint16_t> ids, TRecordFate fate,
                           TRecordParseFn parse) {
  for (uint16_t id : ids) Add(id, fate, parse);
}

namespace {

// The one list of the modules that register record kinds.
TRecordKinds AllKinds() {
  TRecordKinds kinds;
  RegisterSubstreamKinds(kinds);
  RegisterGlobalsKinds(kinds);
  RegisterNameKinds(kinds);
  RegisterCellKinds(kinds);
  RegisterSheetKinds(kinds);
  RegisterLinkKinds(kinds);
  RegisterRuleKinds(kinds);
  return kinds;
}

struct TKindIndex {
  TRecordKinds all = AllKinds();
  std::vector<TRecordKind>& kinds = all.All();
  // Per id: 1 + the first entry of the id in kinds, 0 for none. An id may have several entries
  // for different versions, which then follow each other.
  std::unique_ptr<uint16_t[]> index{new uint16_t[0x10000]()};
  TKindIndex() {
    // Entries of one id are kept together, in the order they were registered.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const TRecordKind& a, const TRecordKind& b) { return a.Id < b.Id; });
    for (size_t i = kinds.size(); i-- > 0;) index[kinds[i].Id] = static_cast<uint16_t>(i + 1);
  }
};

const TKindIndex& Index() {
  static const TKindIndex index;
  return index;
}

}  // namespace

const TWriteAfter* WriteAfterRule(uint16_t id, bool sheet) {
  for (const TWriteAfter& rule : Index().all.AfterRules())
    if (rule.After == id && rule.Sheet == sheet) return &rule;
  return nullptr;
}

const std::vector<TWriteBefore>& WriteBeforeRules() {
  return Index().all.BeforeRules();
}

const TRecordKind& RecordKind(uint16_t id, TExcelVersion version) {
  static const TRecordKind kKept = [] {
    TRecordKind kind;
    kind.Continuation = TContinuation::Continue;
    return kind;
  }();
  const TKindIndex& table = Index();
  for (size_t i = table.index[id]; i > 0 && i <= table.kinds.size() && table.kinds[i - 1].Id == id;
       ++i) {
    const TRecordKind& kind = table.kinds[i - 1];
    if (version >= kind.MinVersion && version <= kind.MaxVersion) return kind;
  }
  return kKept;
}

}  // namespace xls
