/*
 * Checks device listing and endpoint resolution against a scripted audio system instead of real
 * hardware. Each test starts from the same two-microphone, two-output machine, changes some script
 * fields, and compares the resulting text, JSON or chosen endpoint. The fake enumerator keeps a
 * reference to its system, so the system must outlive it, and script changes made between calls
 * show up in the next call.
 */
#include "audio/device_catalogue.hpp"

#include <gtest/gtest.h>

#include "fake_audio.hpp"

namespace vocaro {
namespace {

using test::FakeAudioSystem;
using test::FakeDevice;

// The defaults sit at different positions, second for capture and first for render, so code that
// simply took the first device as default would fail on the capture side.
FakeAudioSystem machine() {
  FakeAudioSystem sys;
  // The two trailing empty strings are the collection and count errors; empty means that step
  // succeeds.
  sys.capture = {{test::device("mic-1", "Built-in Microphone"), test::device("mic-2", "USB Headset")}, "mic-2", "", ""};
  sys.render = {{test::device("spk-1", "Speakers"), test::device("hp-1", "Headphones")}, "spk-1", "", ""};
  return sys;
}

// Folds success and failure into one string, so a test can compare either outcome with a single
// expectation.
std::string listing(FakeAudioSystem& sys) {
  auto r = list_audio_devices_command(sys);
  return r.ok() ? r->text : "error: " + r.error();
}

TEST(DeviceCatalogue, ListsBothDirectionsInCollectionOrderWithTheirDefaults) {
  auto sys = machine();
  // The text is compared exactly, so key order and the absence of spaces are part of what is
  // checked.
  EXPECT_EQ(listing(sys),
            R"({"inputs":[{"name":"Built-in Microphone","is_default":false},{"name":"USB Headset","is_default":true}],)"
            R"("outputs":[{"name":"Speakers","is_default":true},{"name":"Headphones","is_default":false}]})");
}

TEST(DeviceCatalogue, EndpointQuirks) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioSystem&)> setup;
    const char* inputs;
  } cases[] = {
      {"no microphone",
       [](auto& s) {
         // An empty collection with no default is still a successful listing, with an empty array.
         s.capture = {{}, std::nullopt, "", ""};
       },
       "[]"},
      {"unreadable name is left out, the rest stay", [](auto& s) { s.capture.devices[0].name_fails = true; },
       R"([{"name":"USB Headset","is_default":true}])"},
      {"unfetchable item is left out", [](auto& s) { s.capture.devices[1].item_fails = true; },
       R"([{"name":"Built-in Microphone","is_default":false}])"},
      {"unknown default: nobody is default", [](auto& s) { s.capture.default_id.reset(); },
       R"([{"name":"Built-in Microphone","is_default":false},{"name":"USB Headset","is_default":false}])"},
      {"unknown default and an unreadable id: absent equals absent",
       [](auto& s) {
         // With both the default id and the first device's id missing, the two compare equal and
         // that device is marked default. The second device still has an id, so it is not.
         s.capture.default_id.reset();
         s.capture.devices[0].id_fails = true;
       },
       R"([{"name":"Built-in Microphone","is_default":true},{"name":"USB Headset","is_default":false}])"},
      {"duplicate names both appear", [](auto& s) { s.capture.devices[1].name = "Built-in Microphone"; },
       R"([{"name":"Built-in Microphone","is_default":false},{"name":"Built-in Microphone","is_default":true}])"},
  };
  for (const auto& c : cases) {
    auto sys = machine();
    c.setup(sys);
    auto r = list_audio_devices(sys);
    ASSERT_TRUE(r.ok()) << c.name;
    // Only the inputs are compared. The expected strings put name before is_default, so the parse
    // has to keep the key order.
    EXPECT_EQ(OrderedJson::parse(to_json(*r).text)["inputs"].dump(), c.inputs) << c.name;
    // Every setup changes capture only, so both outputs must survive whatever happens to the
    // inputs.
    EXPECT_EQ(r->outputs.size(), 2u) << c.name;
  }
}

// The scripts hold just the cause; the expected text adds the failing step and a common prefix. An
// exception thrown by the enumerator must also arrive as error text, without its own message.
TEST(DeviceCatalogue, FailuresBecomeTheCommandsErrorText) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioSystem&)> setup;
    const char* error;
  } cases[] = {
      {"enumerator", [](auto& s) { s.enumerator_error = "0x80040154 Class not registered"; },
       "error: audio backend error: enumerator: 0x80040154 Class not registered"},
      {"capture collection (render never tried)",
       [](auto& s) {
         // Both directions are set to fail, so the expected text also proves that capture is asked
         // first and its failure ends the listing.
         s.capture.collection_error = "access denied";
         s.render.count_error = "would be reported otherwise";
       },
       "error: audio backend error: device collection: access denied"},
      {"render count", [](auto& s) { s.render.count_error = "gone"; },
       "error: audio backend error: device count: gone"},
      {"thread crash", [](auto& s) { s.enumerator_throws = true; },
       "error: audio backend error: device enumeration thread panicked"},
  };
  for (const auto& c : cases) {
    auto sys = machine();
    c.setup(sys);
    EXPECT_EQ(listing(sys), c.error) << c.name;
  }
}

// A missing or empty name means the default, silently. Names must match exactly and within the
// requested direction, while ids match across both; anything else falls back to the default with a
// log line.
TEST(EndpointResolution, NameOrDefault) {
  struct Case {
    std::optional<std::string> wanted;
    Direction direction;
    const char* chosen;  // friendly name, or "error: …"
    // Needed because the chosen name alone can be ambiguous: "usb headset" fails to match, yet
    // still ends at "USB Headset" through the default. Rows that set this must give a wanted name,
    // since the expected line dereferences it.
    bool not_found_line;
  } cases[] = {
      {"USB Headset", Direction::Capture, "USB Headset", false},
      {std::nullopt, Direction::Capture, "USB Headset", false},
      {"", Direction::Capture, "USB Headset", false},
      {"usb headset", Direction::Capture, "USB Headset", true},
      {"USB Headset ", Direction::Capture, "USB Headset", true},
      {"Headphones", Direction::Render, "Headphones", false},
      {"Headphones", Direction::Capture, "USB Headset", true},  // a playback name is no microphone
      // An endpoint's id chooses it for either side; an unknown one is not found.
      {"mic-1", Direction::Render, "Built-in Microphone", false},
      {"hp-1", Direction::Render, "Headphones", false},
      {"hp-1", Direction::Capture, "Headphones", false},
      {"hp-9", Direction::Render, "Speakers", true},
  };
  for (const auto& c : cases) {
    auto sys = machine();
    auto devices = sys.enumerator();
    std::vector<std::string> lines;
    auto ep = resolve_endpoint(**devices, c.direction, c.wanted, [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(ep.ok()) << c.wanted.value_or("<none>");
    EXPECT_EQ(*(*ep)->friendly_name(), c.chosen) << c.wanted.value_or("<none>");
    if (c.not_found_line) {
      EXPECT_EQ(lines,
                std::vector<std::string>{"[vocaro] audio device '" + *c.wanted + "' not found; using system default"});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(EndpointResolution, DuplicatesPickTheFirstAndFailuresNameTheirStep) {
  auto sys = machine();
  sys.capture.devices[1].name = "Built-in Microphone";
  auto devices = sys.enumerator();
  auto noop = [](std::string_view) {};
  // The names are identical, so the id tells which one was picked: mic-1, the first in the
  // collection, even though mic-2 is the default.
  EXPECT_EQ(*(*resolve_endpoint(**devices, Direction::Capture, "Built-in Microphone", noop))->id(), "mic-1");

  sys.capture.collection_error = "E1";
  EXPECT_EQ(resolve_endpoint(**devices, Direction::Capture, "x", noop).error(), "device collection: E1");
  // The collection is opened before it is counted, so its error must be cleared or it would hide
  // E2.
  sys.capture.collection_error.clear();
  sys.capture.count_error = "E2";
  EXPECT_EQ(resolve_endpoint(**devices, Direction::Capture, "x", noop).error(), "device count: E2");
  // The count error stays set: resolving without a name goes straight to the default and never
  // reaches the count.
  sys.capture.default_id.reset();
  EXPECT_EQ(resolve_endpoint(**devices, Direction::Capture, std::nullopt, noop).error(),
            "default device: no default endpoint");
}

}  // namespace
}  // namespace vocaro
