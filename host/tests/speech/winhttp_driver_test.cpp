// The WinHTTP driver's own cases, run under Wine: the runtime thread's name as Windows shows it.

#include <windows.h>

#include <gtest/gtest.h>

#include "core/win/win_text.hpp"
#include "speech_stream_fixture.hpp"

namespace vocaro::speech_test {

std::string refused_connection_error() { return "connect: could not connect to the server (12029)"; }

namespace {

TEST_F(SpeechStreamTest, RunsOnTheRuntimeThread) {
  std::promise<std::string> name;
  boost::asio::post(runtime_.executor(), [&] {
    // Looked up: older import libraries lack it.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    wchar_t* description = nullptr;
    std::string text;
    if (get && SUCCEEDED(get(GetCurrentThread(), &description))) {
      text = win::narrow(description);
      LocalFree(description);
    }
    name.set_value(text);
  });
  EXPECT_EQ(name.get_future().get(), "vo-runtime");
}

}  // namespace
}  // namespace vocaro::speech_test
