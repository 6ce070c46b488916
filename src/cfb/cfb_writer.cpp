// Serialising a storage tree as a compound file, appended to a buffer that holds the header
// sector (and, for CompoundWriter, the main stream right after it). Layout: the main stream, the
// other regular streams, the mini stream, the mini FAT, the directory, the FAT and the DIFAT,
// each chain contiguous. Each storage's children form a balanced binary tree coloured as a valid
// red-black tree.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "cfb/cfb_format.h"
#include "cfb/cfb_internal.h"
#include "platform/codec.h"
#include "platform/error.h"

namespace xls::cfb {
namespace {

// A version 3 file records stream sizes in 32 bits.
constexpr uint64_t kMaxStreamSizeV3 = std::numeric_limits<uint32_t>::max();
// First capacity of a writer's output: growth then doubles it.
constexpr size_t kInitialOutput = size_t{1} << 16;

// One directory entry being laid out. Its index in nodes_ is its directory entry number, since
// Emit writes nodes_[i] into slot i, so left, right and child hold nodes_ indices, with kNoStream
// for no link.
struct Node {
  const StorageAccess::Entry* entry = nullptr;  // null for the root
  const Storage* storage = nullptr;             // set for the root and storages
  uint8_t type = kTypeUnused;
  uint8_t color = kBlack;
  uint32_t left = kNoStream;
  uint32_t right = kNoStream;
  uint32_t child = kNoStream;
  // Stays kEndOfChain for storages and empty streams, which own no sectors; for a mini stream it
  // is a mini sector number instead.
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
  bool mini = false;
  bool main = false;  // the stream already in place after the header
};

void AppendZeros(Bytes& out, size_t n) {
  out.insert(out.end(), n, uint8_t{0});
}

void AppendU32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  out.insert(out.end(), b, b + sizeof b);
}

// Appends a stream's bytes: from the file's sectors when it is still a view, else from memory.
void AppendStream(const Stream& s, Bytes& out) {
  if (const StreamView* v = s.View()) {
    v->AppendTo(out);
  } else {
    const Bytes& d = s.Data();
    out.insert(out.end(), d.begin(), d.end());
  }
}

// Construction builds the whole directory tree from the storage tree. Run then sizes every chain
// and appends them. A Writer serves one output.
class Writer {
 public:
  // Version 4 takes kSectorShiftV4 and any other value kSectorShiftV3, so callers check the
  // version first. main and mainSize describe a stream whose bytes already follow the header in
  // the output.
  Writer(const Storage& root, uint16_t major, const Stream* main, uint64_t mainSize)
      : major_(major),
        sectorSize_(size_t{1} << (major == 4 ? kSectorShiftV4 : kSectorShiftV3)),
        main_(main),
        mainSize_(mainSize) {
    Node r;
    r.type = kTypeRoot;
    r.storage = &root;
    nodes_.push_back(r);
    // Node 0 is the root, so nodes added here start at index 1.
    AddChildren(0);
  }

  void Run(Bytes& out) {
    // The main stream's sectors are numbered from 0, which holds only when its bytes start right
    // after the single header sector; any other size would shift every sector number.
    if (out.size() != sectorSize_ + (main_ ? mainSize_ : 0))
      Raise("Compound file: the output does not hold the header and the main stream");
    // PlaceStreams must come first: Emit relies on the sector counts and the mini FAT it fills.
    PlaceStreams();
    Emit(out);
  }

 private:
  // ---- directory tree ----

  void AddChildren(uint32_t storageNode) {
    const Storage& storage = *nodes_[storageNode].storage;
    const auto& entries = StorageAccess::Entries(storage);
    // An empty storage keeps child at kNoStream.
    if (entries.empty()) return;
    std::vector<uint32_t> children;
    for (const auto& e : entries) {
      Node n;
      n.entry = e.get();
      if (e->kind == EntryKind::Storage) {
        n.type = kTypeStorage;
        n.storage = e->storage.get();
      } else {
        n.type = kTypeStream;
      }
      // A child's number is the nodes_ size before the push, so siblings get consecutive numbers.
      children.push_back(static_cast<uint32_t>(nodes_.size()));
      nodes_.push_back(n);
    }
    // Sorting by CompareNames makes an in-order walk of the tree built below follow the format's
    // name order: smaller names go left, larger go right.
    std::sort(children.begin(), children.end(), [this](uint32_t a, uint32_t b) {
      return CompareNames(nodes_[a].entry->name, nodes_[b].entry->name) < 0;
    });
    // A tree built by halving has every empty link at depth L or L+1 (L = floor(log2(n+1)),
    // depth counted in nodes). Colouring the nodes below depth L red gives each path L black
    // nodes, and red nodes only have empty links below them.
    int fullDepth = 0;
    while ((size_t{2} << fullDepth) - 1 <= children.size()) ++fullDepth;
    // Example: with 5 children the loop above stops at fullDepth 2, because 7 > 5. The three nodes
    // at depths 1 and 2 are black and the two at depth 3 are red.
    nodes_[storageNode].child = BuildTree(children, 0, children.size(), 1, fullDepth);
    // Recursion starts only after every sibling is numbered, so each storage's children stay
    // consecutive in nodes_.
    for (uint32_t c : children)
      if (nodes_[c].type == kTypeStorage) AddChildren(c);
  }

  // Takes the middle of [lo, hi) as the subtree root, so the two halves differ in size by at most
  // one. depth is 1 at the storage's child. Example: for positions 0 to 4, position 2 is the root,
  // 1 and 4 are its children, and 0 and 3 are leaves.
  uint32_t BuildTree(const std::vector<uint32_t>& sorted, size_t lo, size_t hi, int depth,
                     int fullDepth) {
    if (lo >= hi) return kNoStream;
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t n = sorted[mid];
    nodes_[n].color = depth > fullDepth ? kRed : kBlack;
    nodes_[n].left = BuildTree(sorted, lo, mid, depth + 1, fullDepth);
    nodes_[n].right = BuildTree(sorted, mid + 1, hi, depth + 1, fullDepth);
    return n;
  }

  // ---- sector layout ----

  static uint64_t Ceil(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

  // Fixes each stream's size and kind and counts sectors without writing anything. Mini sector
  // numbers are handed out in nodes_ order, and Emit must walk nodes_ in that same order.
  void PlaceStreams() {
    for (auto& n : nodes_) {
      if (n.type != kTypeStream) continue;
      // The main stream is recognised by pointer identity with the stream object in the tree.
      n.main = main_ && n.entry->stream.get() == main_;
      // The main stream's size comes from mainSize_, because its bytes live in the output and its
      // own Stream stays empty.
      n.size = n.main ? mainSize_ : n.entry->stream->Size();
      if (major_ == 3 && n.size > kMaxStreamSizeV3)
        Raise(Format("Compound file: stream \"%s\" is too large for a version 3 file",
                     Utf16ToUtf8(n.entry->name).c_str()));
      if (n.size == 0) continue;
      // The main stream's bytes already sit in regular sectors after the header, so it cannot move
      // into the mini stream.
      if (n.main && n.size < kMiniStreamCutoff)
        Raise("Compound file: the main stream is too small to stay in place");
      if (n.size < kMiniStreamCutoff) {
        n.mini = true;
        // Example with 64-byte mini sectors: a first stream of 100 bytes needs 2 mini sectors, so
        // its entries are {1, kEndOfChain}, and the next small stream starts at mini sector 2.
        n.start = static_cast<uint32_t>(miniFat_.size());
        const uint64_t count = Ceil(n.size, kMiniSectorSize);
        for (uint64_t i = 0; i < count; ++i)
          miniFat_.push_back(i + 1 < count ? n.start + static_cast<uint32_t>(i) + 1 : kEndOfChain);
      } else {
        bigSectors_ += Ceil(n.size, sectorSize_);
      }
    }
    // Whole mini sectors only, since Emit pads each small stream up to a mini sector boundary.
    miniStreamSize_ = miniFat_.size() * kMiniSectorSize;
    // Rounded up to whole sectors; Emit fills the slots past the last node with unused entries.
    dirSectors_ = Ceil(nodes_.size() * kDirEntrySize, sectorSize_);
    // Each mini FAT entry takes 4 bytes.
    miniFatSectors_ = Ceil(miniFat_.size() * 4, sectorSize_);
    miniStreamSectors_ = Ceil(miniStreamSize_, sectorSize_);
    // Every sector except the FAT and DIFAT sectors, which the loop below sizes.
    const uint64_t data = dirSectors_ + miniFatSectors_ + miniStreamSectors_ + bigSectors_;
    // The FAT covers itself and the DIFAT: grow both until they stop changing.
    const uint64_t perFat = sectorSize_ / 4;
    // Example with 512-byte sectors, 128 entries per FAT sector and data = 200: the first pass
    // gives 2 FAT sectors and no DIFAT; the second gives Ceil(202, 128) = 2 again, so it stops. A
    // DIFAT sector lists perFat - 1 FAT sectors, because its last slot chains on.
    for (;;) {
      const uint64_t fat = Ceil(data + fatSectors_ + difatSectors_, perFat);
      const uint64_t difat =
          fat > kHeaderDifatEntries ? Ceil(fat - kHeaderDifatEntries, perFat - 1) : 0;
      if (fat == fatSectors_ && difat == difatSectors_) break;
      fatSectors_ = fat;
      difatSectors_ = difat;
    }
    totalSectors_ = fatSectors_ + difatSectors_ + data;
    // Sector numbers above kMaxRegSect cannot be recorded in the FAT.
    if (totalSectors_ > kMaxRegSect) Raise("Compound file: too much data for one file");
  }

  // Sectors are numbered in the order they are appended.
  uint32_t Allocate(uint64_t count, uint32_t mark) {
    // Writes count FAT entries starting at next_. With mark 0 they form a chain ending in
    // kEndOfChain; otherwise every entry is set to mark (kFatSect or kDifSect). A count of 0
    // writes nothing and returns kEndOfChain.
    const uint32_t first = count ? next_ : kEndOfChain;
    for (uint64_t i = 0; i < count; ++i, ++next_)
      fat_[next_] = mark != 0 ? mark : (i + 1 < count ? next_ + 1 : kEndOfChain);
    return first;
  }

  void PadToSector(Bytes& out) const {
    // Example with 512-byte sectors: 1000 bytes gets 24 zeros, and an exact multiple gets none.
    AppendZeros(out, (sectorSize_ - out.size() % sectorSize_) % sectorSize_);
  }

  void Emit(Bytes& out) {
    const size_t ss = sectorSize_;
    // The extra sector is the header.
    out.reserve((static_cast<size_t>(totalSectors_) + 1) * ss);
    // fat_ spans whole FAT sectors; entries past the last used sector stay kFreeSect.
    fat_.assign(static_cast<size_t>(fatSectors_ * (ss / 4)), kFreeSect);

    // The main stream is in place; its sectors come first.
    for (auto& n : nodes_)
      if (n.main && n.size) n.start = Allocate(Ceil(n.size, ss), 0);
    // The main stream's bytes are already in out, so only its sector numbers are taken, starting
    // at 0; padding then closes its last sector.
    PadToSector(out);
    // The other regular streams.
    for (auto& n : nodes_) {
      if (n.type != kTypeStream || n.size == 0 || n.mini || n.main) continue;
      n.start = Allocate(Ceil(n.size, ss), 0);
      // A stream still held as a view is copied from the file's sectors here.
      AppendStream(*n.entry->stream, out);
      PadToSector(out);
    }
    // The mini stream, in the order PlaceStreams gave out mini sectors.
    const uint32_t firstMiniStream = Allocate(miniStreamSectors_, 0);
    // The root entry records the mini stream's chain and size; with no small streams it has no
    // chain.
    nodes_[0].start = miniStreamSize_ ? firstMiniStream : kEndOfChain;
    nodes_[0].size = miniStreamSize_;
    for (auto& n : nodes_) {
      if (!n.mini) continue;
      AppendStream(*n.entry->stream, out);
      // Each small stream is padded to whole mini sectors, so its offset in the mini stream
      // matches the numbers PlaceStreams gave it in miniFat_.
      AppendZeros(out,
                  static_cast<size_t>(Ceil(n.size, kMiniSectorSize) * kMiniSectorSize - n.size));
    }
    PadToSector(out);
    // Mini FAT.
    const uint32_t firstMiniFat = Allocate(miniFatSectors_, 0);
    for (uint32_t v : miniFat_) AppendU32(out, v);
    // The rest of the last mini FAT sector is filled with kFreeSect, so no PadToSector is needed
    // after it.
    if (miniFatSectors_)
      for (size_t i = miniFat_.size(); i < miniFatSectors_ * (ss / 4); ++i)
        AppendU32(out, kFreeSect);
    // Directory.
    const uint32_t firstDir = Allocate(dirSectors_, 0);
    // Example: with four entries per sector and 6 nodes, 2 sectors give 8 slots. The last two are
    // written from a default Node, which WriteEntry leaves unused apart from its kNoStream links.
    const size_t dirSlots = static_cast<size_t>(dirSectors_ * (ss / kDirEntrySize));
    for (size_t i = 0; i < dirSlots; ++i) {
      uint8_t e[kDirEntrySize] = {};
      WriteEntry(e, i < nodes_.size() ? nodes_[i] : Node{});
      out.insert(out.end(), e, e + kDirEntrySize);
    }
    // FAT and DIFAT.
    const uint32_t firstFat = Allocate(fatSectors_, kFatSect);
    const uint32_t firstDifat = Allocate(difatSectors_, kDifSect);
    for (uint32_t v : fat_) AppendU32(out, v);
    const size_t perDifat = ss / 4 - 1;
    for (uint64_t d = 0; d < difatSectors_; ++d) {
      for (size_t i = 0; i < perDifat; ++i) {
        // k is the index of a FAT sector. The header lists the first kHeaderDifatEntries, so with
        // 127 slots per DIFAT sector, slot 0 of DIFAT sector 1 lists FAT sector
        // kHeaderDifatEntries + 127.
        const uint64_t k = kHeaderDifatEntries + d * perDifat + i;
        AppendU32(out, k < fatSectors_ ? firstFat + static_cast<uint32_t>(k) : kFreeSect);
      }
      AppendU32(out,
                d + 1 < difatSectors_ ? firstDifat + static_cast<uint32_t>(d) + 1 : kEndOfChain);
    }
    // The bytes appended and the sector numbers given out must both equal the totals PlaceStreams
    // computed.
    if (out.size() != (totalSectors_ + 1) * ss || next_ != totalSectors_)
      Raise("Compound file: the layout does not add up");
    // Header.
    uint8_t* h = out.data();
    std::memcpy(h, kSignature, sizeof kSignature);
    PutU16(h + kOffMinorVersion, kMinorVersion);
    PutU16(h + kOffMajorVersion, major_);
    PutU16(h + kOffByteOrder, kByteOrderMark);
    PutU16(h + kOffSectorShift, major_ == 4 ? kSectorShiftV4 : kSectorShiftV3);
    PutU16(h + kOffMiniSectorShift, kMiniSectorShift);
    // A version 3 header records the directory sector count as zero.
    PutU32(h + kOffNumDirSectors, major_ == 4 ? static_cast<uint32_t>(dirSectors_) : 0);
    PutU32(h + kOffNumFatSectors, static_cast<uint32_t>(fatSectors_));
    PutU32(h + kOffFirstDirSector, firstDir);
    PutU32(h + kOffMiniStreamCutoff, static_cast<uint32_t>(kMiniStreamCutoff));
    PutU32(h + kOffFirstMiniFatSector, firstMiniFat);
    PutU32(h + kOffNumMiniFatSectors, static_cast<uint32_t>(miniFatSectors_));
    PutU32(h + kOffFirstDifatSector, firstDifat);
    PutU32(h + kOffNumDifatSectors, static_cast<uint32_t>(difatSectors_));
    // Header DIFAT slots past the last FAT sector are set to kFreeSect.
    for (size_t i = 0; i < kHeaderDifatEntries; ++i)
      PutU32(h + kOffHeaderDifat + 4 * i,
             i < fatSectors_ ? firstFat + static_cast<uint32_t>(i) : kFreeSect);
  }

  // e arrives zeroed from Emit. An unused entry gets only its three links, and the rest stays
  // zero.
  void WriteEntry(uint8_t* e, const Node& n) const {
    PutU32(e + kDirOffLeft, n.left);
    PutU32(e + kDirOffRight, n.right);
    PutU32(e + kDirOffChild, n.child);
    if (n.type == kTypeUnused) return;
    // The name is written as UTF-16 code units; its terminator is already in place from the zeroed
    // buffer.
    const std::u16string name = n.entry ? n.entry->name : u"Root Entry";
    for (size_t i = 0; i < name.size(); ++i) PutU16(e + 2 * i, name[i]);
    // The length is in bytes and includes the terminator: the ten units of "Root Entry" give 22.
    PutU16(e + kDirOffNameLength, static_cast<uint16_t>((name.size() + 1) * 2));
    e[kDirOffType] = n.type;
    e[kDirOffColor] = n.color;
    // Only the root and storages carry a class id and state bits; for streams these bytes stay
    // zero.
    if (n.storage) {
      std::memcpy(e + kDirOffClsid, n.storage->clsid, sizeof n.storage->clsid);
      PutU32(e + kDirOffStateBits, n.storage->stateBits);
    }
    PutU32(e + kDirOffStartSector, n.start);
    PutU64(e + kDirOffSize, n.size);
  }

  uint16_t major_;
  size_t sectorSize_;
  const Stream* main_;
  uint64_t mainSize_;
  std::vector<Node> nodes_;
  // Mini FAT entries in the order the mini sectors were handed out.
  std::vector<uint32_t> miniFat_;
  // Filled by Allocate during Emit and appended after the FAT and DIFAT are allocated.
  std::vector<uint32_t> fat_;
  // The next sector number to give out; it equals totalSectors_ once Emit has allocated
  // everything.
  uint32_t next_ = 0;
  uint64_t miniStreamSize_ = 0;
  uint64_t bigSectors_ = 0;
  uint64_t dirSectors_ = 0;
  uint64_t miniFatSectors_ = 0;
  uint64_t miniStreamSectors_ = 0;
  uint64_t fatSectors_ = 0;
  uint64_t difatSectors_ = 0;
  uint64_t totalSectors_ = 0;
};

void CheckVersion(uint16_t majorVersion) {
  if (majorVersion != 3 && majorVersion != 4)
    Raise(Format("Compound file: cannot write version %u", majorVersion));
}

size_t HeaderSectorSize(uint16_t majorVersion) {
  return size_t{1} << (majorVersion == 4 ? kSectorShiftV4 : kSectorShiftV3);
}

}  // namespace

// out must already hold one header sector and, when main is given, the main stream's mainSize
// bytes right after it.
void AppendCompoundFile(const Storage& root, uint16_t majorVersion, const Stream* main,
                        uint64_t mainSize, Bytes& out) {
  CheckVersion(majorVersion);
  Writer(root, majorVersion, main, mainSize).Run(out);
}

Bytes SerializeCompoundFile(const Storage& root, uint16_t majorVersion) {
  CheckVersion(majorVersion);
  // A zeroed header placeholder, which Emit fills in last.
  Bytes out(HeaderSectorSize(majorVersion), 0);
  AppendCompoundFile(root, majorVersion, nullptr, 0, out);
  return out;
}

// ---- CompoundWriter ----

CompoundWriter::CompoundWriter(std::u16string_view mainStream, uint16_t majorVersion)
    : major_(majorVersion), headerSize_(HeaderSectorSize(majorVersion)) {
  CheckVersion(majorVersion);
  out_.reserve(kInitialOutput);
  // out_ holds the header placeholder followed by the main stream's bytes, so stream offset p lies
  // at out_[headerSize_ + p].
  out_.assign(headerSize_, 0);
  // The entry is created in the root so the directory lists it; its Stream object stays empty
  // while its bytes live in out_.
  if (!mainStream.empty()) main_ = &root_.CreateStream(mainStream);
}

CompoundWriter::~CompoundWriter() = default;

size_t CompoundWriter::Read(void* buffer, size_t count) {
  const size_t size = static_cast<size_t>(Size());
  // After a Seek past the end, pos_ can exceed size, and then nothing is read.
  if (finished_ || pos_ >= size || count == 0) return 0;
  const size_t n = std::min(count, size - pos_);
  std::memcpy(buffer, out_.data() + headerSize_ + pos_, n);
  pos_ += n;
  return n;
}

void CompoundWriter::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  if (finished_) Raise("Compound file: the file is finished already");
  if (!main_) Raise("Compound file: the writer has no main stream");
  // Catches pos_ + count wrapping around before end is computed.
  if (count > std::numeric_limits<size_t>::max() - pos_) Raise("Stream write: size overflows");
  const size_t end = pos_ + count;
  if (major_ == 3 && end > kMaxStreamSizeV3)
    Raise("Stream write: a stream cannot grow beyond 4 GB");
  const size_t size = static_cast<size_t>(Size());
  // Once the gap is filled, out_ ends exactly at pos_, so inPlace below is 0 and the whole buffer
  // is appended.
  if (pos_ > size) AppendZeros(out_, pos_ - size);  // a seek past the end leaves a gap of zeros
  const auto* p = static_cast<const uint8_t*>(buffer);
  // Example: size 10, pos 8, count 5 overwrites 2 bytes in place, appends 3, and leaves size 13.
  const size_t inPlace = pos_ < size ? std::min(count, size - pos_) : 0;
  if (inPlace) std::memcpy(out_.data() + headerSize_ + pos_, p, inPlace);
  out_.insert(out_.end(), p + inPlace, p + count);
  pos_ = end;
}

int64_t CompoundWriter::Seek(int64_t offset, SeekOrigin origin) {
  // A position past the end is allowed; the next Write fills the gap with zeros.
  pos_ = static_cast<size_t>(
      SeekPosition(offset, origin, static_cast<int64_t>(pos_), static_cast<int64_t>(Size())));
  return static_cast<int64_t>(pos_);
}

Bytes CompoundWriter::Finish() {
  if (finished_) Raise("Compound file: the file is finished already");
  finished_ = true;
  const uint64_t mainSize = Size();
  if (main_ && mainSize < kMiniStreamCutoff) {
    // Small enough for the mini stream: it moves there like any other small stream.
    StorageAccess::SetData(
        *main_, Bytes(out_.begin() + static_cast<std::ptrdiff_t>(headerSize_), out_.end()));
    out_.resize(headerSize_);
    AppendCompoundFile(root_, major_, nullptr, 0, out_);
  } else {
    AppendCompoundFile(root_, major_, main_, main_ ? mainSize : 0, out_);
  }
  // The writer is spent: Size reports 0, Read returns nothing and Write raises.
  pos_ = 0;
  return std::move(out_);
}

}  // namespace xls::cfb
