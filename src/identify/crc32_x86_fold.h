// The body of the three x86-64 folding kernels, written once for every register width.
// crc32_x86.cpp includes this file once per width, each time with CRC_FOLD_WIDTH defined
// as that width's struct (Xmm, Ymm or Zmm), and so defines that struct's kernel(): its
// declaration in the struct gives it the width's target attribute, and the struct's
// always-inline operations give it the registers. It is meant to be included again, so it
// has no include guard.
//
// Eight registers fold side by side, each over the distance of all eight, eight registers'
// bytes a loop. The carry-less multiplier bounds the loop, two products per register: the
// loads, folded into the XORs, and the XORs wait for nothing. Each register's fold is a
// chain of a product and an XOR; fewer chains would keep the multiplier busy on the cores
// measured, and eight leave room for cores that multiply faster (docs/PERFORMANCE.md, "What
// bounds the loop").

std::uint32_t CRC_FOLD_WIDTH::kernel(std::uint32_t crc, const unsigned char* data,
                                     std::uint32_t length) {
  using W = CRC_FOLD_WIDTH;
  constexpr std::uint32_t BLOCK = 8 * W::BYTES;
  constexpr int BITS = 8 * static_cast<int>(W::BYTES);  // the distance between two registers
  if (length < BLOCK) [[unlikely]] {                    // a run hashes whole kilobytes
    return W::narrower(crc, data, length);
  }
  W::Vector v[8];
  v[0] = W::first(data, crc);
#pragma GCC unroll 8
  for (std::size_t i = 1; i < 8; ++i) {
    v[i] = W::load(data + i * W::BYTES);
  }
  data += BLOCK;
  length -= BLOCK;
  const W::Vector by_block = W::pair(8 * BITS);
  while (length >= BLOCK) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < 8; ++i) {
      v[i] = W::fold(v[i], by_block, W::load(data + i * W::BYTES));
    }
    data += BLOCK;
    length -= BLOCK;
  }
  // Every register moves onto the last at once, each by its own distance: the products
  // need nothing from one another, so the multiplier takes one every cycle it can, and only
  // the additions form a chain.
#pragma GCC unroll 7
  for (int i = 0; i < 7; ++i) {
    v[7] = W::fold(v[i], W::pair((7 - i) * BITS), v[7]);
  }
  // Then one register's bytes a step, the register's lanes into one, and the 128-bit end.
  const W::Vector by_register = W::pair(BITS);
  while (length >= W::BYTES) {
    v[7] = W::fold(v[7], by_register, W::load(data));
    data += W::BYTES;
    length -= W::BYTES;
  }
  return Xmm::finish(W::lane(v[7]), data, length);
}

#undef CRC_FOLD_WIDTH
