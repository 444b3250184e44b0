#include "platform/bcrypt/bcrypt.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <span>

#include "platform/bcrypt/blowfish_tables.hpp"
#include "platform/bcrypt/radix64.hpp"
#include "platform/secure_memory.hpp"

namespace platform::bcrypt {
namespace {

constexpr int kPWords = 18;
constexpr int kBoxWords = 256;
constexpr int kMagicWords = 6;
constexpr int kMagicRounds = 64;

// Pins a value to a register, so the compiler cannot re-associate the XORs around it
// and put two dependent operations after the S-box lookups of a round.
#if defined(__GNUC__) || defined(__clang__)
inline void PinToRegister(std::uint32_t& value) { __asm__("" : "+r"(value)); }
#define BCRYPT_ALWAYS_INLINE inline __attribute__((always_inline))
#else
inline void PinToRegister(std::uint32_t&) {}
#define BCRYPT_ALWAYS_INLINE __forceinline
#endif

BCRYPT_ALWAYS_INLINE std::uint32_t Feistel(const BlowfishState& st, std::uint32_t x) {
  return ((st.s[0][x >> 24] + st.s[1][(x >> 16) & 0xff]) ^ st.s[2][(x >> 8) & 0xff]) +
         st.s[3][x & 0xff];
}

// One Blowfish round. The P-array word is folded into `target` first: that XOR does
// not depend on `source`, so it runs while the S-box loads are in flight and the
// round's critical path ends in a single XOR.
BCRYPT_ALWAYS_INLINE void Round(const BlowfishState& st, std::uint32_t source,
                                std::uint32_t& target, int n) {
  std::uint32_t keyed = target ^ st.p[n];
  PinToRegister(keyed);
  target = keyed ^ Feistel(st, source);
}

BCRYPT_ALWAYS_INLINE void Encrypt(const BlowfishState& st, std::uint32_t& left,
                                  std::uint32_t& right) {
  std::uint32_t l = left ^ st.p[0];
  std::uint32_t r = right;
  Round(st, l, r, 1);
  Round(st, r, l, 2);
  Round(st, l, r, 3);
  Round(st, r, l, 4);
  Round(st, l, r, 5);
  Round(st, r, l, 6);
  Round(st, l, r, 7);
  Round(st, r, l, 8);
  Round(st, l, r, 9);
  Round(st, r, l, 10);
  Round(st, l, r, 11);
  Round(st, r, l, 12);
  Round(st, l, r, 13);
  Round(st, r, l, 14);
  Round(st, l, r, 15);
  Round(st, r, l, 16);
  left = r ^ st.p[17];
  right = l;
}

// Re-encrypts the whole state in one chain, each block fed from the previous one.
// With a salt, the blocks are first XORed with the salt's words in turn: (s0, s1),
// then (s2, s3), over the P-array and on through the S-boxes.
template <bool kSalted>
inline void EncryptState(BlowfishState& st, const std::uint32_t* salt) {
  const std::uint32_t s0 = salt[0], s1 = salt[1], s2 = salt[2], s3 = salt[3];
  std::uint32_t l = 0;
  std::uint32_t r = 0;
  auto step = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t* out) {
    if constexpr (kSalted) {
      l ^= x0;
      r ^= x1;
    }
    Encrypt(st, l, r);
    out[0] = l;
    out[1] = r;
  };
  for (int i = 0; i < kPWords - 2; i += 4) {
    step(s0, s1, &st.p[i]);
    step(s2, s3, &st.p[i + 2]);
  }
  step(s0, s1, &st.p[kPWords - 2]);
  // The P-array holds an odd number of blocks, so the S-boxes start on (s2, s3).
  for (auto& box : st.s) {
    for (int i = 0; i < kBoxWords; i += 4) {
      step(s2, s3, &box[i]);
      step(s0, s1, &box[i + 2]);
    }
  }
}

inline void XorPArray(BlowfishState& st, const std::uint32_t (&key)[kPWords]) {
  for (int i = 0; i < kPWords; ++i) st.p[i] ^= key[i];
}

inline std::uint32_t LoadBigEndian(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The key's bytes repeated cyclically into 18 big-endian words.
void CyclicWords(const std::uint8_t* bytes, std::size_t size, std::uint32_t (&words)[kPWords]) {
  std::size_t pos = 0;
  for (auto& word : words) {
    std::uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
      w = (w << 8) | bytes[pos];
      pos = (pos + 1) % size;
    }
    word = w;
  }
}

// Wipes the key material of one hash when it goes out of scope, on every path.
struct Workspace {
  BlowfishState state;
  std::uint8_t key_bytes[kMaxPasswordBytes + 1];
  std::uint32_t key_words[kPWords];
  std::uint32_t salt_words[kPWords];
  std::uint32_t magic[kMagicWords];
  std::uint8_t digest[kMagicWords * 4];

  ~Workspace() { SecureWipe(this, sizeof(*this)); }
};

}  // namespace

Result<ParsedHash> ParseHash(std::string_view text) {
  if (text.size() != kHashTextBytes) {
    return Error("not a bcrypt hash: " + std::to_string(text.size()) + " characters, not 60");
  }
  if (!text.starts_with("$2") || text[3] != '$' || text[6] != '$') {
    return Error("not a bcrypt hash: it does not begin \"$2a$\", \"$2b$\" or \"$2y$\"");
  }
  ParsedHash hash;
  hash.version = text[2];
  if (hash.version != 'a' && hash.version != 'b' && hash.version != 'y') {
    return Error("not a bcrypt hash this command verifies: version \"2" +
                 std::string(1, hash.version) + "\"");
  }
  const char tens = text[4];
  const char ones = text[5];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') {
    return Error("not a bcrypt hash: its cost is not two digits");
  }
  hash.cost = (tens - '0') * 10 + (ones - '0');
  if (hash.cost < kMinCost || hash.cost > kMaxCost) {
    return Error("not a bcrypt hash: cost " + std::to_string(hash.cost) + " is outside 4..31");
  }
  const auto salt = DecodeRadix64(text.substr(7, 22), kSaltBytes);
  const auto digest = DecodeRadix64(text.substr(29), kDigestBytes);
  if (!salt || !digest) return Error("not a bcrypt hash: it holds characters outside radix-64");
  std::copy(salt->begin(), salt->end(), hash.salt.begin());
  std::copy(digest->begin(), digest->end(), hash.digest.begin());
  // Spare bits set in the last character of either part would be dropped, so that
  // another text stands for the same bytes: bcrypt never writes one.
  if (FormatHash(hash) != text) return Error("not a bcrypt hash: its encoding is not bcrypt's");
  return hash;
}

std::string FormatHash(const ParsedHash& hash) {
  char prefix[8];
  std::snprintf(prefix, sizeof(prefix), "$2%c$%02d$", hash.version, hash.cost);
  return std::string(prefix) + EncodeRadix64(hash.salt) + EncodeRadix64(hash.digest);
}

Status CheckPasswordLength(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return Error("bcrypt: password length exceeds 72 bytes");
  }
  return std::nullopt;
}

std::size_t ScratchBytes() { return sizeof(Workspace); }

Result<std::string> Hash2a(std::string_view password, const Salt& salt, int cost) {
  alignas(Workspace) std::byte scratch[sizeof(Workspace)];
  return Hash2aIn(scratch, password, salt, cost);
}

namespace {

// bcrypt's 23 bytes for the password, salt and cost, worked out in `scratch`, which it
// wipes before returning.
Result<Digest> DigestIn(std::span<std::byte> scratch, std::string_view password, const Salt& salt,
                        int cost) {
  if (auto error = CheckPasswordLength(password)) return *error;
  if (cost < kMinCost || cost > kMaxCost) {
    return Error("bcrypt: cost " + std::to_string(cost) + " is outside 4..31");
  }
  if (scratch.size() < sizeof(Workspace) ||
      reinterpret_cast<std::uintptr_t>(scratch.data()) % alignof(Workspace) != 0) {
    return Error("bcrypt: scratch memory is too small or misaligned");
  }

  // The workspace's destructor wipes the scratch memory on the way out.
  struct Destroy {
    Workspace* workspace;
    ~Destroy() { workspace->~Workspace(); }
  } destroy{new (scratch.data()) Workspace};
  Workspace& ws = *destroy.workspace;
  const std::size_t key_size = password.size() + 1;  // version 2a keeps the final zero
  for (std::size_t i = 0; i < password.size(); ++i) {
    ws.key_bytes[i] = static_cast<std::uint8_t>(password[i]);
  }
  ws.key_bytes[password.size()] = 0;
  CyclicWords(ws.key_bytes, key_size, ws.key_words);
  CyclicWords(salt.data(), salt.size(), ws.salt_words);

  ws.state = kBlowfishInitialState;
  XorPArray(ws.state, ws.key_words);
  EncryptState<true>(ws.state, ws.salt_words);
  const std::uint64_t rounds = std::uint64_t{1} << cost;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    XorPArray(ws.state, ws.key_words);
    EncryptState<false>(ws.state, ws.salt_words);
    XorPArray(ws.state, ws.salt_words);
    EncryptState<false>(ws.state, ws.salt_words);
  }

  static constexpr char kMagic[] = "OrpheanBeholderScryDoubt";
  for (int i = 0; i < kMagicWords; ++i) {
    ws.magic[i] = LoadBigEndian(reinterpret_cast<const std::uint8_t*>(kMagic) + 4 * i);
  }
  for (int n = 0; n < kMagicRounds; ++n) {
    for (int i = 0; i < kMagicWords; i += 2) Encrypt(ws.state, ws.magic[i], ws.magic[i + 1]);
  }
  for (int i = 0; i < kMagicWords; ++i) {
    for (int b = 0; b < 4; ++b) {
      ws.digest[4 * i + b] = static_cast<std::uint8_t>(ws.magic[i] >> (24 - 8 * b));
    }
  }

  Digest digest{};
  std::copy(ws.digest, ws.digest + kDigestBytes, digest.begin());
  return digest;
}

}  // namespace

Result<std::string> Hash2aIn(std::span<std::byte> scratch, std::string_view password,
                             const Salt& salt, int cost) {
  auto digest = DigestIn(scratch, password, salt, cost);
  if (!digest.ok()) return digest.error();
  return FormatHash({'a', cost, salt, digest.value()});
}

Result<bool> Matches(std::string_view password, const ParsedHash& stored) {
  alignas(Workspace) std::byte scratch[sizeof(Workspace)];
  auto digest = DigestIn(scratch, password, stored.salt, stored.cost);
  if (!digest.ok()) return digest.error();
  // Every byte is compared, whatever the first difference: the time says nothing of it.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    difference = static_cast<std::uint8_t>(difference | (digest.value()[i] ^ stored.digest[i]));
  }
  return difference == 0;
}

}  // namespace platform::bcrypt
