#pragma once
// How many times slower than Release this build runs. Generous time bounds
// in tests are multiplied by it: sanitizer builds are several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VORLANTHE_TEST_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VORLANTHE_TEST_SLOW_BUILD 1
#endif
#endif

#ifdef VORLANTHE_TEST_SLOW_BUILD
inline constexpr int slowdown = 5;
#else
inline constexpr int slowdown = 1;
#endif
