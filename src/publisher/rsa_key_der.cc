// The DER and PEM forms of RSA key files, written and read by hand for the backend that has no
// library for them; both backends' files then come out byte for byte alike.

#include "publisher/rsa_key_der.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace vornix::platform {
namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagObjectIdentifier = 0x06;
constexpr uint8_t kTagSequence = 0x30;

// 1.2.840.113549.1.1.1, rsaEncryption: the algorithm of every RSA key file in use.
constexpr std::array<uint8_t, 9> kRsaEncryptionOid = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                      0x0d, 0x01, 0x01, 0x01};

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kPemLineCharacters = 64;

using Bytes = std::vector<uint8_t>;

void AppendLength(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  Bytes digits;
  for (size_t rest = length; rest != 0; rest >>= 8) digits.insert(digits.begin(), rest & 0xff);
  out.push_back(static_cast<uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

Bytes Element(uint8_t tag, const Bytes& contents) {
  Bytes out = {tag};
  AppendLength(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// A non-negative INTEGER: a zero byte in front keeps a set top bit from reading as a sign.
Bytes Integer(const Bytes& magnitude) {
  Bytes contents;
  if (magnitude.empty() || (magnitude[0] & 0x80) != 0) contents.push_back(0);
  contents.insert(contents.end(), magnitude.begin(), magnitude.end());
  return Element(kTagInteger, contents);
}

Bytes Sequence(std::initializer_list<Bytes> elements) {
  Bytes contents;
  for (const Bytes& element : elements)
    contents.insert(contents.end(), element.begin(), element.end());
  return Element(kTagSequence, contents);
}

Bytes RsaAlgorithm() {
  return Sequence(
      {Element(kTagObjectIdentifier, Bytes(kRsaEncryptionOid.begin(), kRsaEncryptionOid.end())),
       Element(kTagNull, {})});
}

std::string Pem(const char* label, const Bytes& der) {
  std::string text;
  for (size_t i = 0; i < der.size(); i += 3) {
    const size_t count = std::min<size_t>(3, der.size() - i);
    uint32_t group = static_cast<uint32_t>(der[i]) << 16;
    if (count > 1) group |= static_cast<uint32_t>(der[i + 1]) << 8;
    if (count > 2) group |= der[i + 2];
    for (size_t digit = 0; digit < 4; ++digit) {
      text += digit <= count ? kBase64Digits[(group >> (18 - 6 * digit)) & 0x3f] : '=';
    }
  }
  std::string pem = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < text.size(); i += kPemLineCharacters) {
    pem += text.substr(i, kPemLineCharacters) + "\n";
  }
  return pem + "-----END " + label + "-----\n";
}

// The DER of the first PEM block labelled label; line ends and blanks in the base64 are
// skipped, anything else that is not base64 makes the block unreadable.
bool DecodePemBlock(const std::string& pem, std::string_view label, Bytes& out) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  size_t start = pem.find(begin);
  // The armour line must be a line of its own, not the tail of a longer label.
  while (start != std::string::npos && start != 0 && pem[start - 1] != '\n') {
    start = pem.find(begin, start + 1);
  }
  if (start == std::string::npos) return false;
  start += begin.size();
  const size_t stop = pem.find(end, start);
  if (stop == std::string::npos) return false;
  // Room for every byte at once, so that no partial copy of a private key is left behind in a
  // buffer that growing frees.
  out.reserve((stop - start) / 4 * 3 + 3);
  uint32_t group = 0;
  int digits = 0;
  int padding = 0;
  for (size_t i = start; i < stop; ++i) {
    const char c = pem[i];
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const size_t value = kBase64Digits.find(c);
    if (value == std::string_view::npos || padding != 0) return false;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++digits == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      digits = 0;
    }
  }
  if (digits == 2 && padding == 2) {
    out.push_back(static_cast<uint8_t>(group >> 4));
  } else if (digits == 3 && padding == 1) {
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  } else if (digits != 0 || padding != 0) {
    return false;
  }
  return true;
}

// The same, with what a failure decoded so far wiped: the block may be a private key.
bool PemBlock(const std::string& pem, std::string_view label, Bytes& der) {
  Bytes out;
  if (DecodePemBlock(pem, label, out)) {
    der = std::move(out);
    return true;
  }
  Wipe(out);
  return false;
}

// A cursor over DER that hands out one element at a time; every read checks its bounds.
class DerReader {
 public:
  DerReader() = default;
  DerReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit DerReader(const Bytes& bytes) : DerReader(bytes.data(), bytes.size()) {}

  bool AtEnd() const { return position_ == size_; }

  // The contents of the next element, which must carry tag.
  bool Read(uint8_t tag, DerReader& contents) {
    if (size_ - position_ < 2 || data_[position_] != tag) return false;
    size_t at = position_ + 1;
    size_t length = data_[at++];
    if (length & 0x80) {
      // Long form only where it is needed, at most four length bytes, no leading zero.
      const size_t count = length & 0x7f;
      if (count == 0 || count > 4 || size_ - at < count || data_[at] == 0) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = length << 8 | data_[at++];
      if (length < 0x80) return false;
    }
    if (size_ - at < length) return false;
    contents = DerReader(data_ + at, length);
    position_ = at + length;
    return true;
  }

  // A non-negative INTEGER, without its leading zero bytes.
  bool ReadInteger(Bytes& magnitude) {
    DerReader contents;
    if (!Read(kTagInteger, contents) || contents.size_ == 0 || (contents.data_[0] & 0x80) != 0) {
      return false;
    }
    size_t skip = 0;
    while (skip < contents.size_ && contents.data_[skip] == 0) ++skip;
    magnitude.assign(contents.data_ + skip, contents.data_ + contents.size_);
    return true;
  }

  bool ReadSmallInteger(unsigned& value) {
    Bytes magnitude;
    if (!ReadInteger(magnitude) || magnitude.size() > 1) return false;
    value = magnitude.empty() ? 0 : magnitude[0];
    return true;
  }

  Bytes Rest() const { return Bytes(data_ + position_, data_ + size_); }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
};

// The AlgorithmIdentifier of an RSA key: the OID, with or without its NULL parameters.
bool ReadRsaAlgorithm(DerReader& reader) {
  DerReader algorithm;
  DerReader oid;
  if (!reader.Read(kTagSequence, algorithm) || !algorithm.Read(kTagObjectIdentifier, oid) ||
      oid.Rest() != Bytes(kRsaEncryptionOid.begin(), kRsaEncryptionOid.end())) {
    return false;
  }
  if (algorithm.AtEnd()) return true;
  DerReader parameters;
  return algorithm.Read(kTagNull, parameters) && parameters.AtEnd() && algorithm.AtEnd();
}

// The numbers of a PKCS #1 key, which is the whole of der: a SEQUENCE of INTEGERs, none of them
// zero, after a version 0 in the form that has one. RSAPublicKey is n and e; RSAPrivateKey is
// the version (0: two primes) and eight numbers.
bool ReadPkcs1Numbers(DerReader der, bool versioned, std::initializer_list<Bytes*> numbers) {
  DerReader key;
  unsigned version = 0;
  if (!der.Read(kTagSequence, key) || !der.AtEnd()) return false;
  if (versioned && (!key.ReadSmallInteger(version) || version != 0)) return false;
  for (Bytes* number : numbers) {
    if (!key.ReadInteger(*number) || number->empty()) return false;
  }
  return key.AtEnd();
}

// The DER is read in place, never copied, so that no copy of a private key outlives the call.
bool ReadRsaPrivateKey(DerReader der, RsaPrivateNumbers& numbers) {
  RsaPrivateNumbers result;
  if (!ReadPkcs1Numbers(
          der, true,
          {&result.modulus, &result.public_exponent, &result.private_exponent, &result.prime1,
           &result.prime2, &result.exponent1, &result.exponent2, &result.coefficient})) {
    Wipe(result);
    return false;
  }
  numbers = std::move(result);
  return true;
}

// PrivateKeyInfo of PKCS #8: version, the RSA algorithm, the RSAPrivateKey in an OCTET STRING;
// attributes and a version 2 public key may follow and are not needed.
bool ReadPrivateKeyInfo(DerReader der, RsaPrivateNumbers& numbers) {
  DerReader info;
  DerReader key;
  unsigned version = 0;
  return der.Read(kTagSequence, info) && der.AtEnd() && info.ReadSmallInteger(version) &&
         version <= 1 && ReadRsaAlgorithm(info) && info.Read(kTagOctetString, key) &&
         ReadRsaPrivateKey(key, numbers);
}

bool ReadRsaPublicKey(DerReader der, RsaPublicNumbers& numbers) {
  RsaPublicNumbers result;
  if (!ReadPkcs1Numbers(der, false, {&result.modulus, &result.exponent})) return false;
  result.bit_length = BitLengthOf(result.modulus);
  numbers = std::move(result);
  return true;
}

// SubjectPublicKeyInfo: the RSA algorithm and the RSAPublicKey in a BIT STRING of whole bytes.
bool ReadSubjectPublicKeyInfo(DerReader der, RsaPublicNumbers& numbers) {
  DerReader info;
  DerReader bits;
  if (!der.Read(kTagSequence, info) || !der.AtEnd() || !ReadRsaAlgorithm(info) ||
      !info.Read(kTagBitString, bits) || !info.AtEnd()) {
    return false;
  }
  const Bytes contents = bits.Rest();
  if (contents.empty() || contents[0] != 0) return false;
  return ReadRsaPublicKey(DerReader(contents.data() + 1, contents.size() - 1), numbers);
}

}  // namespace

std::string EncodeRsaPrivateKeyPem(const RsaPrivateNumbers& numbers) {
  const Bytes key = Sequence(
      {Integer({}), Integer(numbers.modulus), Integer(numbers.public_exponent),
       Integer(numbers.private_exponent), Integer(numbers.prime1), Integer(numbers.prime2),
       Integer(numbers.exponent1), Integer(numbers.exponent2), Integer(numbers.coefficient)});
  return Pem("PRIVATE KEY", Sequence({Integer({}), RsaAlgorithm(), Element(kTagOctetString, key)}));
}

std::string EncodeRsaPublicKeyPem(const std::vector<uint8_t>& modulus,
                                  const std::vector<uint8_t>& exponent) {
  Bytes bits = {0};
  const Bytes key = Sequence({Integer(modulus), Integer(exponent)});
  bits.insert(bits.end(), key.begin(), key.end());
  return Pem("PUBLIC KEY", Sequence({RsaAlgorithm(), Element(kTagBitString, bits)}));
}

bool DecodeRsaPrivateKeyPem(const std::string& pem, RsaPrivateNumbers& numbers) {
  Bytes der;
  bool read = false;
  if (PemBlock(pem, "PRIVATE KEY", der)) {
    read = ReadPrivateKeyInfo(DerReader(der), numbers);
  } else if (PemBlock(pem, "RSA PRIVATE KEY", der)) {
    // A PKCS #1 key with "Proc-Type: 4,ENCRYPTED" headers has a colon in its body and is refused
    // by the base64 reader, so an encrypted key is never taken for a plain one.
    read = ReadRsaPrivateKey(DerReader(der), numbers);
  }
  Wipe(der);
  return read;
}

bool DecodeRsaPublicKeyPem(const std::string& pem, RsaPublicNumbers& numbers) {
  Bytes der;
  if (PemBlock(pem, "PUBLIC KEY", der)) return ReadSubjectPublicKeyInfo(DerReader(der), numbers);
  return PemBlock(pem, "RSA PUBLIC KEY", der) && ReadRsaPublicKey(DerReader(der), numbers);
}

void Wipe(std::vector<uint8_t>& bytes) {
  volatile uint8_t* const data = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
}

void Wipe(RsaPrivateNumbers& numbers) {
  for (Bytes* number : {&numbers.private_exponent, &numbers.prime1, &numbers.prime2,
                        &numbers.exponent1, &numbers.exponent2, &numbers.coefficient}) {
    Wipe(*number);
  }
}

unsigned BitLengthOf(const std::vector<uint8_t>& number) {
  if (number.empty()) return 0;
  unsigned bits = static_cast<unsigned>(number.size() - 1) * 8;
  for (uint8_t top = number[0]; top != 0; top = static_cast<uint8_t>(top >> 1)) ++bits;
  return bits;
}

}  // namespace vornix::platform
