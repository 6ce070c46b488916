// Reading encrypted workbooks: SHA-1, the keys and verifiers of XOR obfuscation and CryptoAPI RC4,
// the corpus files of every scheme, streams encrypted here with every scheme and key length, the
// default password, and an independent decrypter (python3-msoffcrypto-tool) as oracle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "biff/biff_recs.h"
#include "biff/decryption.h"
#include "biff/record_kinds.h"
#include "biff/xls_rc4.h"
#include "biff/xls_sha1.h"
#include "biff/xls_xor.h"
#include "biff_test_support.h"
#include "cfb/compound_file.h"
#include "platform/byte_stream.h"
#include "platform/codec.h"
#include "platform/error.h"
#include "workbook/cell.h"
#include "workbook/sheet.h"
#include "workbook/xls_workbook.h"

namespace xls {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t k = 0; k < n; ++k) {
    s += digits[p[k] >> 4];
    s += digits[p[k] & 15];
  }
  return s;
}

Bytes FromHex(const std::string& h) {
  Bytes out;
  for (size_t k = 0; k + 1 < h.size(); k += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(k, 2), nullptr, 16)));
  return out;
}

// The message after the reader's "\r" wrapper (or the whole message).
std::string Cause(const std::string& msg) {
  const size_t cr = msg.rfind('\r');
  return cr == std::string::npos ? msg : msg.substr(cr + 1);
}

// Every cell of every sheet as the reader shows it: "S name", then "row col text".
std::string Displayed(TXLSWorkbook& wb) {
  std::ostringstream o;
  for (int i = 0; i < wb.Sheets().Count(); ++i) {
    TSheet& sheet = wb.Sheets()[i];
    o << "S " << Utf16ToUtf8(sheet.Name()) << "\n";
    TCellStorage& cells = sheet.Cells();
    cells.BeginIterate();
    while (TCell cell = cells.NextCell())
      o << cell->Row() << " " << cell->Col() << " " << Utf16ToUtf8(sheet.FormattedText(cell))
        << "\n";
  }
  return o.str();
}

// Reads a file (or bytes) with a password handler when password is given; the cause of a
// failure, or "" with the workbook filled.
std::string Read(TXLSWorkbook& wb, const Bytes& file, const char16_t* password,
                 int* asked = nullptr) {
  if (password) {
    const std::u16string pw = password;
    wb.OnPassword = [pw, asked](TXLSWorkbook&, std::u16string& p) {
      if (asked) ++*asked;
      p = pw;
    };
  }
  TMemoryStream source(file);
  try {
    wb.ReadStream(&source);
  } catch (const EXLSError& e) {
    return Cause(e.what());
  }
  return {};
}

Bytes LoadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path CorpusDir() {
  return fs::path(XLSB_CORPUS_DIR) / "sheetjs";
}

// ---------------------------------------------------------------------------------------------
// Encrypting a plain workbook with a scheme, as Excel lays it out: FILEPASS after the first BOF,
// every record body after it encrypted except what the record table leaves plain.

enum class TScheme { Xor, CryptoAPI };

struct TEncryption {
  TScheme Scheme;
  std::u16string Password;
  int KeyBits = 0;  // CryptoAPI only
};

Bytes EncryptWorkbook(const Bytes& plainFile, const TEncryption& e) {
  auto file = cfb::CompoundFile::OpenRead(std::span<const uint8_t>(plainFile));
  const bool biff8 = file->Root().HasEntry(u"Workbook");
  const std::u16string name = biff8 ? u"Workbook" : u"Book";
  const TExcelVersion version = biff8 ? xvExcel97 : xvExcel50;
  const Bytes plain = file->Root().OpenStream(name).Data();

  const uint8_t salt[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
  const uint8_t verifier[16] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};
  const Bytes filePass = e.Scheme == TScheme::Xor
                             ? XLSMakeXorFilePass(e.Password, biff8)
                             : XLSMakeCryptoAPIFilePass(e.Password, salt, verifier, e.KeyBits);
  const size_t shift = kRecordHeaderSize + filePass.size();

  Bytes out;
  const size_t bofEnd = kRecordHeaderSize + GetU16(plain.data() + 2);
  out.assign(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(bofEnd));
  test::AppendRec(out, BIFFRECID_FILEPASS, filePass);
  TXLSXor xorCipher;
  xorCipher.SetPassword(e.Password);
  TCryptoAPIRC4 rc4;
  rc4.SetPassword(e.Password, salt, e.KeyBits);
  for (size_t p = bofEnd; p + kRecordHeaderSize <= plain.size();) {
    const uint16_t id = GetU16(plain.data() + p);
    const size_t len = GetU16(plain.data() + p + 2);
    Bytes body(plain.begin() + static_cast<ptrdiff_t>(p + kRecordHeaderSize),
               plain.begin() + static_cast<ptrdiff_t>(p + kRecordHeaderSize + len));
    // The sheets' stream positions move by the inserted FILEPASS.
    if (id == BIFFRECID_BOUNDSHEET)
      PutU32(body.data(), static_cast<uint32_t>(GetU32(body.data()) + shift));
    const size_t skip = std::min<size_t>(len, RecordKind(id, version).PlainBytes);
    const int64_t at = static_cast<int64_t>(out.size() + kRecordHeaderSize + skip);
    if (e.Scheme == TScheme::Xor)
      xorCipher.Encrypt(body.data() + skip, len - skip, at, len);
    else
      rc4.Crypt(body.data() + skip, len - skip, at);
    test::AppendRec(out, id, body);
    p += kRecordHeaderSize + len;
  }
  auto encrypted = cfb::CompoundFile::CreateInMemory();
  encrypted->Root().CreateStream(name).Write(out.data(), out.size());
  return encrypted->GetBytes();
}

// A workbook whose records cross the 1024-byte blocks and whose string table runs on in
// CONTINUE records: long and short texts, numbers, several sheets.
Bytes PlainWorkbook(TExcelVersion version) {
  TXLSWorkbook wb;
  wb.SetVersion(version);
  wb.Sheets().Add();
  for (int i = 0; i < 2; ++i) {
    TSheet& s = wb.Sheets()[i];
    for (int r = 0; r < 150; ++r) {
      s.SetCellText(0, r, u"Zeile " + Utf8ToUtf16(std::to_string(r + 1000 * i)) + u" ünd 文字");
      s.AddFloatCell(1, r, 15, r * 1.25 - i);
      if (r % 7 == 0)
        s.SetCellText(2, r, std::u16string(static_cast<size_t>(200 + r), u'a' + r % 26));
    }
  }
  TMemoryStream out;
  wb.WriteStream(&out);
  return Bytes(out.Data().begin(), out.Data().end());
}

// ---------------------------------------------------------------------------------------------
// Hashes, keys and verifiers

TEST(EncryptionTest, SHA1MatchesFips180Vectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    const TSHA1Digest d = SHA1Digest(c.message.data(), c.message.size());
    EXPECT_EQ(Hex(d.data(), d.size()), c.digest) << c.message.substr(0, 40);
    // Fed in pieces around the 64-byte blocks and the padding boundary at 56; Final restarts.
    for (size_t piece : {1u, 55u, 56u, 64u, 65u}) {
      if (c.message.size() > 1000) continue;
      TSHA1 sha;
      sha.Update("junk", 4);
      (void)sha.Final();
      for (size_t at = 0; at < c.message.size(); at += piece)
        sha.Update(c.message.data() + at, std::min(piece, c.message.size() - at));
      const TSHA1Digest p = sha.Final();
      EXPECT_EQ(Hex(p.data(), p.size()), c.digest) << "piece " << piece;
    }
  }
}

TEST(EncryptionTest, XorKeyAndVerifierMatchExcelFiles) {
  // The FILEPASS bodies of the corpus files password_2002_40_xor.xls (BIFF8 and BIFF5),
  // password "password".
  EXPECT_EQ(Hex(XLSMakeXorFilePass(u"password", true).data(), 6), "00007a14af83");
  EXPECT_EQ(Hex(XLSMakeXorFilePass(u"password", false).data(), 4), "7a14af83");
  // Only the first 15 characters count; an empty password makes no key.
  TXLSXor a, b, c;
  ASSERT_TRUE(a.SetPassword(u"abcdefghijklmnoXYZ"));
  ASSERT_TRUE(b.SetPassword(u"abcdefghijklmno"));
  ASSERT_TRUE(c.SetPassword(u"abcdefghijklmn"));
  EXPECT_EQ(a.Key(), b.Key());
  EXPECT_EQ(a.Verifier(), b.Verifier());
  EXPECT_NE(b.Key(), c.Key());
  EXPECT_FALSE(TXLSXor().SetPassword(u""));
  // Decrypt undoes Encrypt at any offset and body length; the XOR array position moves with both.
  const Bytes plain = test::Pattern(40);
  for (int64_t pos : {0, 7, 1023, 4096}) {
    for (size_t len : {1u, 16u, 40u, 8224u}) {
      Bytes data = plain;
      b.Encrypt(data.data(), data.size(), pos, len);
      EXPECT_NE(data, plain);
      Bytes shifted = plain;
      b.Encrypt(shifted.data(), shifted.size(), pos, len + 1);
      EXPECT_NE(shifted, data);
      b.Decrypt(data.data(), data.size(), pos, len);
      EXPECT_EQ(data, plain) << pos << " " << len;
    }
  }
}

// The FILEPASS body of the corpus file password_2002_128_strong.xls: CryptoAPI 2.2, RC4 with
// SHA-1, 128-bit key, "Microsoft Strong Cryptographic Provider", password "password".
const char kCryptoAPIFilePassHex[] =
    "0100020002000400000070000000040000000000000001680000048000008000000001000000c80c220200000000"
    "4d006900630072006f0073006f006600740020005300740072006f006e0067002000430072007900700074006f00"
    "67007200610070006800690063002000500072006f00760069006400650072000000100000001ffa985cdba1f646"
    "793e033ea57759eb576cae338728cd019c7a2e72d3ef1d56140000009dae3604ab1add977c10a94d25421a444fe9"
    "6b32";

TEST(EncryptionTest, CryptoAPIVerifierAndKeyLengths) {
  const Bytes filePass = FromHex(kCryptoAPIFilePassHex);
  EXPECT_NE(MakeDecryptor(filePass, xvExcel97, u"password"), nullptr);
  EXPECT_EQ(MakeDecryptor(filePass, xvExcel97, u"Password"), nullptr);
  EXPECT_EQ(MakeDecryptor(filePass, xvExcel97, u"VelvetSweatshop"), nullptr);

  // Bodies made here for every key length verify with their password only; a 40-bit key is a
  // 128-bit RC4 key whose last 88 bits are zero, longer keys are as long as they say.
  const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t verifier[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  for (int bits : {40, 48, 56, 64, 96, 128}) {
    const Bytes body = XLSMakeCryptoAPIFilePass(u"Schlüssel 密", salt, verifier, bits);
    EXPECT_NE(MakeDecryptor(body, xvExcel97, u"Schlüssel 密"), nullptr) << bits;
    EXPECT_EQ(MakeDecryptor(body, xvExcel97, u"Schlüssel"), nullptr) << bits;
    TCryptoAPIRC4 c;
    c.SetPassword(u"x", salt, bits);
    const Bytes key = c.BlockKey(7);
    if (bits == 40) {
      ASSERT_EQ(key.size(), 16u);
      EXPECT_EQ(Bytes(key.begin() + 5, key.end()), Bytes(11, 0));
    } else {
      EXPECT_EQ(key.size(), static_cast<size_t>(bits / 8));
    }
  }
  // A key size of 0 stands for 40 bits.
  Bytes zero = XLSMakeCryptoAPIFilePass(u"pw", salt, verifier, 40);
  PutU32(zero.data() + kCryptoAPIHeaderOffset + 16, 0);
  EXPECT_NE(MakeDecryptor(zero, xvExcel97, u"pw"), nullptr);
}

TEST(EncryptionTest, UnknownOrDamagedFilePassIsRefused) {
  const uint8_t salt[16] = {};
  const uint8_t verifier[16] = {};
  const Bytes capi = XLSMakeCryptoAPIFilePass(u"pw", salt, verifier, 128);
  auto with = [&capi](size_t offset, uint32_t value) {
    Bytes b = capi;
    PutU32(b.data() + offset, value);
    return b;
  };
  const size_t header = kCryptoAPIHeaderOffset;
  const size_t verifierAt = header + GetU32(capi.data() + kCryptoAPIHeaderSizeOffset);
  const char* unknown = "Can not read file, unknown type of encryption.";
  const struct {
    Bytes body;
    TExcelVersion version;
    const char* message;  // the message, or a part of it
  } cases[] = {
      {{2, 0, 1, 0, 1, 0}, xvExcel97, unknown},
      {with(header, kCryptoAPIFlagCryptoAPI | kCryptoAPIFlagAES), xvExcel97, unknown},
      {with(header + 8, 0x660E), xvExcel97, unknown},   // AES-128
      {with(header + 12, 0x8003), xvExcel97, unknown},  // MD5
      {with(header + 16, 192), xvExcel97, unknown},
      {with(header + 16, 44), xvExcel97, unknown},
      {with(kCryptoAPIHeaderSizeOffset, 8), xvExcel97, unknown},
      {with(kCryptoAPIHeaderSizeOffset, 0xFFFFFFF0), xvExcel97, "too short"},
      {with(verifierAt, 8), xvExcel97, unknown},
      {Bytes(capi.begin(), capi.end() - 1), xvExcel97, "too short"},
      {{1, 0, 1, 0, 1, 0, 9}, xvExcel97, "too short"},  // standard RC4, cut short
      {{0, 0, 0x7A, 0x14}, xvExcel97, "too short"},
      {{0x7A, 0x14}, xvExcel50, "too short"},
      {{}, xvExcel97, "too short"},
  };
  for (const auto& c : cases) {
    const std::string msg = ErrorOf([&] { (void)MakeDecryptor(c.body, c.version, u"pw"); });
    EXPECT_NE(msg.find(c.message), std::string::npos)
        << Hex(c.body.data(), c.body.size()) << ": " << msg;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole workbooks

TEST(EncryptionTest, EverySchemeReadsBackWithItsPassword) {
  const struct {
    TExcelVersion version;
    TEncryption encryption;
    std::u16string alsoOpens;  // another password that opens the file, if any
  } cases[] = {
      {xvExcel97, {TScheme::Xor, u"password"}, u""},
      {xvExcel97, {TScheme::Xor, u"a much longer password"}, u"a much longer p"},
      {xvExcel97, {TScheme::Xor, u"pässwörd"}, u""},
      {xvExcel50, {TScheme::Xor, u"Secret"}, u""},
      {xvExcel50, {TScheme::Xor, u"x"}, u""},
      {xvExcel97, {TScheme::CryptoAPI, u"password", 40}, u""},
      {xvExcel97, {TScheme::CryptoAPI, u"Schlüssel 密码", 56}, u""},
      {xvExcel97, {TScheme::CryptoAPI, u"pw", 64}, u""},
      {xvExcel97, {TScheme::CryptoAPI, std::u16string(100, u'k'), 128}, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.encryption.Password) + " bits " +
                 std::to_string(c.encryption.KeyBits) + " version " +
                 std::to_string(static_cast<int>(c.version)));
    const Bytes plain = PlainWorkbook(c.version);
    const Bytes file = EncryptWorkbook(plain, c.encryption);
    TXLSWorkbook expected;
    ASSERT_EQ(Read(expected, plain, nullptr), "");

    TXLSWorkbook wb;
    int asked = 0;
    ASSERT_EQ(Read(wb, file, c.encryption.Password.c_str(), &asked), "");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(wb.Version(), c.version);
    EXPECT_EQ(Displayed(wb), Displayed(expected));
    if (!c.alsoOpens.empty()) {
      TXLSWorkbook again;
      EXPECT_EQ(Read(again, file, c.alsoOpens.c_str()), "");
    }

    TXLSWorkbook wrong, none, empty;
    EXPECT_EQ(Read(wrong, file, u"passwort"), "Invalid password");
    EXPECT_EQ(Read(none, file, nullptr), "File is encrypted. Password required.");
    EXPECT_EQ(Read(empty, file, u""), "Password is missing.");
  }
}

TEST(EncryptionTest, DefaultPasswordOpensWithoutAsking) {
  // Our writer's standard RC4, and the other schemes, with Excel's default password.
  TXLSWorkbook source;
  source.SetVersion(xvExcel97);
  source.Sheets()[0].SetCellText(0, 0, u"write-protected");
  source.Sheets()[0].AddFloatCell(1, 2, 15, 42.5);
  source.WritePassword = std::u16string(kDefaultPassword);
  TMemoryStream rc4;
  source.WriteStream(&rc4);
  source.WritePassword.clear();
  TMemoryStream plainStream;
  source.WriteStream(&plainStream);
  const Bytes plain(plainStream.Data().begin(), plainStream.Data().end());
  TXLSWorkbook expected;
  ASSERT_EQ(Read(expected, plain, nullptr), "");
  ASSERT_NE(Displayed(expected).find("write-protected"), std::string::npos);

  const std::u16string velvet(kDefaultPassword);
  const std::vector<Bytes> files = {
      Bytes(rc4.Data().begin(), rc4.Data().end()),
      EncryptWorkbook(plain, {TScheme::CryptoAPI, velvet, 128}),
      EncryptWorkbook(plain, {TScheme::CryptoAPI, velvet, 40}),
      EncryptWorkbook(plain, {TScheme::Xor, velvet}),
  };
  for (size_t i = 0; i < files.size(); ++i) {
    TXLSWorkbook wb;
    EXPECT_EQ(Read(wb, files[i], nullptr), "") << i;
    EXPECT_EQ(Displayed(wb), Displayed(expected)) << i;
    // A handler is not asked either.
    TXLSWorkbook asking;
    int asked = 0;
    EXPECT_EQ(Read(asking, files[i], u"other", &asked), "") << i;
    EXPECT_EQ(asked, 0) << i;
  }
}

// The cells of the password_2002 files, one workbook saved with each scheme (xlrd shows the same
// cells in the BIFF5 file once its stream is decrypted).
const char kPasswordFileCells[] =
    "S Sheet1\n0 0 1\n1 0 2\n1 1 10\n2 0 3\n3 0 4\nS Sheet2\nS Sheet3\n";

TEST(EncryptionCorpusTest, EverySchemeOpensWithItsPassword) {
  const fs::path dir = CorpusDir();
  if (!fs::exists(dir / "password_2002_40_972000.xls")) GTEST_SKIP() << "no corpus at " << dir;
  for (const char* name : {"password_2002_40_972000.xls", "password_2002_128_strong.xls",
                           "password_2002_40_xor.xls", "biff5/password_2002_40_xor.xls"}) {
    SCOPED_TRACE(name);
    const Bytes file = LoadFile(dir / name);
    TXLSWorkbook wb;
    ASSERT_EQ(Read(wb, file, u"password"), "");
    EXPECT_EQ(wb.Version(), std::string(name).starts_with("biff5/") ? xvExcel50 : xvExcel97);
    EXPECT_EQ(Displayed(wb), kPasswordFileCells);
    TXLSWorkbook wrong, none;
    EXPECT_EQ(Read(wrong, file, u"Password"), "Invalid password");
    EXPECT_EQ(Read(none, file, nullptr), "File is encrypted. Password required.");
  }
}

// ---------------------------------------------------------------------------------------------
// An independent decrypter

const char* const kPython = "/usr/bin/python3";

bool HaveDecrypter() {
  return std::system(
             (std::string(kPython) + " -c 'import msoffcrypto' > /dev/null 2>&1").c_str()) == 0;
}

const char* const kDecryptScript = R"PY(
import sys, msoffcrypto
with open(sys.argv[1], 'rb') as f:
    office = msoffcrypto.OfficeFile(f)
    office.load_key(password=sys.argv[2])
    with open(sys.argv[3], 'wb') as out:
        office.decrypt(out)
)PY";

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("xlsenc_" + std::to_string(getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Decrypts a file with the independent decrypter; false when it fails.
bool DecryptIndependently(const fs::path& dir, const Bytes& file, const std::string& password,
                          Bytes& decrypted) {
  const fs::path script = dir / "decrypt.py", in = dir / "in.xls", out = dir / "out.xls";
  std::ofstream(script) << kDecryptScript;
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  fs::remove(out);
  const std::string cmd = std::string(kPython) + " " + script.string() + " " + in.string() + " '" +
                          password + "' " + out.string() + " > " + (dir / "log.txt").string() +
                          " 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  decrypted = LoadFile(out);
  return true;
}

TEST(EncryptionOracleTest, IndependentDecrypterAgreesWithOurDecryption) {
  if (!HaveDecrypter()) GTEST_SKIP() << "python3-msoffcrypto-tool is not installed";
  TempDir tmp;
  struct TCase {
    std::string what;
    Bytes file;
    std::string password;
  };
  std::vector<TCase> cases;
  // Our writer's standard RC4.
  {
    TXLSWorkbook wb;
    wb.Sheets()[0].SetCellText(0, 0, u"geheim");
    for (int r = 1; r < 300; ++r)
      wb.Sheets()[0].SetCellText(r % 5, r, u"Zeile " + Utf8ToUtf16(std::to_string(r)));
    wb.WritePassword = u"Passwort 1";
    TMemoryStream out;
    wb.WriteStream(&out);
    cases.push_back({"writer RC4", Bytes(out.Data().begin(), out.Data().end()), "Passwort 1"});
  }
  // CryptoAPI with several key lengths.
  const Bytes plain = PlainWorkbook(xvExcel97);
  for (int bits : {40, 56, 128})
    cases.push_back({"CryptoAPI " + std::to_string(bits),
                     EncryptWorkbook(plain, {TScheme::CryptoAPI, u"Secret pw", bits}),
                     "Secret pw"});
  const fs::path strong = CorpusDir() / "password_2002_128_strong.xls";
  if (fs::exists(strong)) cases.push_back({"corpus CryptoAPI", LoadFile(strong), "password"});

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes decrypted;
    ASSERT_TRUE(DecryptIndependently(tmp.path, c.file, c.password, decrypted))
        << LoadFile(tmp.path / "log.txt").size();
    TXLSWorkbook ours, theirs;
    ASSERT_EQ(Read(ours, c.file, Utf8ToUtf16(c.password).c_str()), "");
    ASSERT_EQ(Read(theirs, decrypted, nullptr), "");
    EXPECT_EQ(Displayed(theirs), Displayed(ours));
    EXPECT_NE(Displayed(ours).find("\n0 0 "), std::string::npos);
  }
}

// ---------------------------------------------------------------------------------------------
// The fuzz target's encrypted seeds open with the password its handler answers ("password"), so
// that mutations of them reach the decryption.

TEST(EncryptionTest, FuzzSeedsDecryptWithTheFuzzTargetsPassword) {
  const fs::path seeds = fs::path(XLSB_SOURCE_DIR) / "tests" / "fuzz" / "seeds" / "workbook";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(seeds)) {
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes file = LoadFile(entry.path());
    TXLSWorkbook wb, none;
    EXPECT_EQ(Read(wb, file, u"password"), "");
    EXPECT_NE(Displayed(wb).find("\n0 0 seed\n"), std::string::npos);
    // Every seed is encrypted: without a password only the default-password seed opens.
    const bool byDefault = entry.path().filename() == "default_password.xls";
    EXPECT_EQ(Read(none, file, nullptr), byDefault ? "" : "File is encrypted. Password required.");
    ++seen;
  }
  EXPECT_GE(seen, 5);
}

}  // namespace
}  // namespace xls
