// Runs a test of a pass's wide form where the build has it and the processor
// runs it, and skips the test elsewhere, so the same tests build on every
// architecture and in a build with the portable forms alone.
#pragma once

#include <gtest/gtest.h>

#include "pass_paths.hpp"

namespace norax_exchange::testing {

/// Calls `check(&Pass::wide)` where the wide form runs here; skips the test
/// otherwise. The wide form is named only inside the guarded branch of this
/// template, so a build without it never refers to it.
template <class Pass, class Check>
void with_wide_form(Check check) {
  if constexpr (detail::WIDE_PASSES_BUILT) {
    if (detail::wide_passes_available()) {
      check(&Pass::wide);
      return;
    }
  }
  GTEST_SKIP() << "no wide passes in this build or on this processor";
}

}  // namespace norax_exchange::testing
