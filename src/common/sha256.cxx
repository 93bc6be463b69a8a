// SHA-256 (FIPS 180-4), written out: a few lines that no image or model
// library here offers, checked against the standard's test vectors.
#include "common/sha256.h"

#include "common/mendError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mend
{

namespace
{

constexpr std::array<std::uint32_t, 64> roundConstants = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

// `n` must lie between 1 and 31: at 0 the left shift would be by 32, which is undefined for a
// 32-bit word. The calls here pass 2 to 25.
inline std::uint32_t
rotateRight(std::uint32_t x, unsigned n)
{
  return (x >> n) | (x << (32U - n));
}

// The running digest: whole 64-byte blocks go through compress(), the tail
// waits in `pending` until more bytes or the end arrive.
class sha256State
{
public:
  // How the input is cut into calls does not affect the digest. On return `m_Filled` is below 64,
  // so there is always room for at least one more byte.
  void add(const unsigned char * bytes, std::size_t count)
  {
    m_Length += count;
    while (count > 0)
    {
      // With 60 bytes pending and 10 arriving, 4 complete the block and are compressed; the next
      // pass leaves the other 6 pending.
      const std::size_t take = std::min(count, m_Pending.size() - m_Filled);
      std::memcpy(m_Pending.data() + m_Filled, bytes, take);
      m_Filled += take;
      bytes += take;
      count -= take;
      if (m_Filled == m_Pending.size())
      {
        compress(m_Pending.data());
        m_Filled = 0;
      }
    }
  }

  // Call once, last: the padding goes through add() and changes the state, so a second call would
  // give another digest.
  std::string finish()
  {
    // Taken before the padding, because add() counts the padding bytes into `m_Length` too.
    const std::uint64_t bits = m_Length * 8U;
    const unsigned char one = 0x80;
    add(&one, 1);
    const unsigned char zero = 0;
    // Stops 8 bytes short of a full block, leaving room for the length. A 3-byte message gets 52
    // zeros after the 0x80; a 60-byte one gets 3, which complete its block, then 56 in a new one.
    while (m_Filled != 56)
    {
      add(&zero, 1);
    }
    unsigned char lengthBytes[8];
    for (unsigned i = 0; i < 8; ++i)
    {
      lengthBytes[i] = static_cast<unsigned char>(bits >> (56U - 8U * i));
    }
    // Brings the block to exactly 64 bytes, so add() compresses it; only now is `m_Hash` final.
    add(lengthBytes, 8);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint32_t word : m_Hash)
    {
      // Highest four bits first, leading zeros kept: each word gives 8 digits.
      for (unsigned shift = 32; shift > 0; shift -= 4)
      {
        text += digits[(word >> (shift - 4U)) & 0xfU];
      }
    }
    return text;
  }

private:
  void compress(const unsigned char * block)
  {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i)
    {
      // Assembled by shifts, so the host's byte order does not matter.
      w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block[4 * i + 3]);
    }
    for (std::size_t i = 16; i < 64; ++i)
    {
      const std::uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = m_Hash;
    for (std::size_t i = 0; i < 64; ++i)
    {
      const std::uint32_t s1 = rotateRight(v[4], 6) ^ rotateRight(v[4], 11) ^ rotateRight(v[4], 25);
      const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choice + roundConstants[i] + w[i];
      const std::uint32_t s0 = rotateRight(v[0], 2) ^ rotateRight(v[0], 13) ^ rotateRight(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      const std::uint32_t t2 = s0 + majority;
      // The right side is built whole from the old `v` before it is assigned, so no entry is
      // overwritten too early.
      v = { t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6] };
    }
    for (std::size_t i = 0; i < 8; ++i)
    {
      // Unsigned sums wrap modulo 2^32, as the algorithm needs.
      m_Hash[i] += v[i];
    }
  }

  std::array<std::uint32_t, 8> m_Hash = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
  std::array<unsigned char, 64> m_Pending{};
  std::size_t m_Filled = 0;
  std::uint64_t m_Length = 0;
};

} // namespace

std::string
sha256Hex(const std::string & bytes)
{
  sha256State state;
  state.add(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  return state.finish();
}

std::string
fileSha256Hex(const std::string & fileName)
{
  std::FILE * file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr)
  {
    throw MendError("cannot read '" + fileName + "' for its checksum: " + std::strerror(errno));
  }
  sha256State state;
  std::vector<unsigned char> block(std::size_t(1) << 20);
  std::size_t got = 0;
  // A count of 0 means the end or an error alike; ferror tells them apart below, and must be asked
  // before fclose ends the stream.
  while ((got = std::fread(block.data(), 1, block.size(), file)) > 0)
  {
    state.add(block.data(), got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed)
  {
    throw MendError("cannot read '" + fileName + "' to its end for its checksum");
  }
  return state.finish();
}

} // namespace mend
