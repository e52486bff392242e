#pragma once
// Tests that limit a program's address space cannot run under AddressSanitizer, which
// reserves far more than any such limit leaves.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_SKIP_UNDER_ASAN() \
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_SKIP_UNDER_ASAN() \
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves"
#endif
#endif
#ifndef ORVANE_SKIP_UNDER_ASAN
#define ORVANE_SKIP_UNDER_ASAN() static_cast<void>(0)
#endif
