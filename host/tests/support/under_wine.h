#pragma once
// Whether a Windows test runs under Wine, where a few rules of Windows do not
// hold (Windows builds only).

namespace nomlark::testing {

bool under_wine();

}  // namespace nomlark::testing
