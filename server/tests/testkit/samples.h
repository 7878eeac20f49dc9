// The sample pictures some tests read (the generators' own files, TLV_SAMPLES_DIR, by default
// ../shared/samples beside the checkout). Header-only, so the unit tests of meta/ and media/ can
// use it without the HTTP harness.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tlv::test_samples {

//! The folder of sample pictures the tests read.
inline std::filesystem::path folder() {
  return std::filesystem::path(TLV_SAMPLES_DIR) / "metadata";
}

//! One sentence for every test that finds the samples missing.
inline std::string missing_message() {
  return "The sample pictures are missing: " + folder().string() +
         " is not a folder (give another with cmake -DTLV_SAMPLES_DIR=<folder>).";
}

}  // namespace tlv::test_samples

//! Ends the test with missing_message() when the sample folder is not there.
#define ASSERT_SAMPLES_PRESENT()                                            \
  ASSERT_TRUE(std::filesystem::is_directory(::tlv::test_samples::folder())) \
      << ::tlv::test_samples::missing_message()
