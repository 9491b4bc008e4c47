#pragma once
// Whether this build runs under ThreadSanitizer (GCC names it with a macro,
// clang with a feature test). It slows every thread several times over, so a
// test that measures how closely something follows a real clock needs to
// know.
namespace tactline::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool THREAD_SANITIZER = true;
#else
inline constexpr bool THREAD_SANITIZER = false;
#endif
#else
inline constexpr bool THREAD_SANITIZER = false;
#endif

}  // namespace tactline::test
