/*
 * Compile-time constants, with the version taken from the build settings; app_info sends
 * kProductName and kVersion to the page, so changing either alters that answer.
 */
#pragma once
// The application's identity, fixed at build time.

#include <string_view>

#include "core/build_settings.hpp"

namespace vocaro::identity {

inline constexpr std::string_view kIdentifier = "ai.nimbrel.vocaro";
inline constexpr std::string_view kProductName = "Vocaro";
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kDescription = "Vocaro — real-time AI co-pilot for cold calls";
inline constexpr std::string_view kPublisher = "Nimbrel";

}  // namespace vocaro::identity
