// The program's one pseudo-random generator (a linear congruential generator on 32 bits).
// Thread rule: process-wide and unlocked; drawn from one thread at a time (the main thread, or
// a set-up's thread while the main thread runs no frames).
#pragma once

#include <cstdint>
#include <optional>

namespace od {

// The generator's state; every draw updates it.
extern uint32_t RandSeed;

// A uniform integer 0..n-1 (0 when n is 0): seed := seed * 134775813 + 1, then the high
// 32 bits of n * seed.
int32_t Random(int32_t n);

// Seeds the generator from the time of day in milliseconds, or with the fixed seed when one
// is set (tests, `odpack render --seed`).
void Randomize();

// Makes every later Randomize() use this seed; std::nullopt returns to the time of day.
void SetFixedRandomSeed(std::optional<uint32_t> seed);

} // namespace od
