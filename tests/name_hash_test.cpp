/*
 * Checks the keyed name hashes: SipHash against known outputs, then that both halves of the key
 * affect each hasher kind, that names built to collide under one key separate under another key or
 * under SipHash, and that drawn keys differ.
 */
#include "network/name_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/colliding_names.h"

namespace orvane {
namespace {

// The published SipHash-2-4 vectors: key 00 01 .. 0f, messages 00 01 .. (n - 1). The -1-3
// variant differs only in its round counts, so these check the rounds, padding and key.
TEST(SipHash, PublishedVectors) {
  // The key bytes are packed little-endian, so byte 00 is the lowest byte of the first word.
  const NameHashKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  std::string message;
  for (char c = 0; c < 15; ++c)
    message += c;
  // The extra parentheses keep the macro from splitting its arguments at the comma in <2, 4>.
  // Lengths 0, 15 and 8 cover no input, one full 8-byte word plus a 7-byte tail, and a full word
  // with no tail.
  EXPECT_EQ((siphash<2, 4>(key, "")), 0x726FDB47DD0E0E31ULL);
  EXPECT_EQ((siphash<2, 4>(key, message)), 0xA129CA6149BE45E5ULL);
  EXPECT_EQ((siphash<2, 4>(key, message.substr(0, 8))), 0x93F5F5799A932462ULL);
}

TEST(NameHasher, DependsOnTheKeyForBothKinds) {
  // b changes just the second word of a, and c just the first, so a hasher ignoring either half
  // fails.
  const NameHashKey a{1, 2}, b{1, 3}, c{4, 2};
  for (const auto kind : {NameHasher::Kind::MultiplyFold, NameHasher::Kind::SipHash13}) {
    for (const std::string name : {"", "Sat3", "User-with-a-long-name-17"}) {
      const std::uint64_t h = NameHasher(a, kind)(name);
      EXPECT_NE(h, NameHasher(b, kind)(name)) << name;
      EXPECT_NE(h, NameHasher(c, kind)(name)) << name;
    }
  }
}

TEST(NameHasher, CollidingNamesCollideUnderTheirKeyOnly) {
  const NameHashKey known{0x5EED, 0xC0FFEE};
  for (const bool below_0x80 : {false, true}) {
    const std::vector<std::string> names = testing::colliding_names(known, 64, below_0x80);
    std::set<std::uint64_t> under_known, under_other, under_siphash;
    for (const std::string& name : names) {
      ASSERT_EQ(name.size(), 16u);
      if (below_0x80) {
        for (const char byte : name)
          ASSERT_LT(static_cast<unsigned char>(byte), 0x80u);
      }
      under_known.insert(NameHasher(known)(name));
      // This key shares its second word with the known one, so the first word alone must break the
      // collisions.
      under_other.insert(NameHasher(NameHashKey{0x9E3779B97F4A7C15, 0xC0FFEE})(name));
      under_siphash.insert(NameHasher(known, NameHasher::Kind::SipHash13)(name));
    }
    // Repeated names would make the single shared hash below meaningless.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(under_known.size(), 1u);
    EXPECT_EQ(under_other.size(), names.size());
    EXPECT_EQ(under_siphash.size(), names.size());
  }
}

TEST(NameHashKey, DrawsDifferentKeys) {
  EXPECT_NE(draw_name_hash_key(), draw_name_hash_key());
}

}  // namespace
}  // namespace orvane
