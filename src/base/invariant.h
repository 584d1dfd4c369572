// Invariants: facts the code relies on that only a bug of this program can
// break (a chain already checked, a length already bounded, a table kept in
// step with another). They are written TK_INVARIANT(condition).
//
// The rule for every layer:
//  - an invariant is TK_INVARIANT. It is checked when the build defines
//    TABLYRA_ASSERTIONS, which the CMake option of that name does and the
//    test and fuzz builds turn on: a failure prints the condition and its
//    place on standard error and aborts, so that a test or a fuzzer stops at
//    the bug. Other builds compile it to nothing, so the condition must have
//    no effect of its own;
//  - bad input (a damaged compound file, a BIFF record that lies, a server
//    answer that does not parse) is never an invariant: it is an ordinary
//    error with a readable message;
//  - a misuse of the program's own interfaces that can still be reported
//    to the user (a second singleton, a missing field asked for by name) is
//    the toolkit's internal error, TK_ASSERT (exceptions.h).
//
// Header only and without dependencies, so that the platform layers below
// the toolkit use it too.
// Layer base; it uses no other layer.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void tk_invariant_failed(const char* condition, const char* file, int line) noexcept
{
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

#if defined(TABLYRA_ASSERTIONS)
#define TK_INVARIANT(condition)                                                                                        \
    ((condition) ? static_cast<void>(0) : tk_invariant_failed(#condition, __FILE__, __LINE__))
#else
#define TK_INVARIANT(condition) static_cast<void>(0)
#endif
