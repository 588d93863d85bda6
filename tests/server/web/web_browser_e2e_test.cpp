// One browser: Debian's headless Chromium loads a test page from the HTTP
// mount; the page opens the websocket of its own server, logs in
// anonymously and shows the answer, which the test reads from its DOM.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/processes/web_fixture.h"

namespace {

using WebBrowserTest = WebFixture;

// Runs the DevTools driver on url; its one line of output.
std::string PageText(const std::string& url, const std::string& profile) {
  const std::string command = "/usr/bin/python3 " + SourceDir() + "/tests/support/clients/browser_driver.py '" + url +
                              "' answer '" + profile + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(WebBrowserTest, PageFromTheMountLogsInAnonymously) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  WriteFileText(root_ + "/login.html",
                ReadFileText(SourceDir() + "/tests/server/web/fixtures/login_page.html"));
  StartWeb(1, 1);
  const std::string profile = temp_.File("chromium-profile");
  ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
  const std::string text = PageText("http://127.0.0.1:" + std::to_string(web_port_) + "/login.html", profile);
  EXPECT_EQ(text, R"({"cmdid":10002, "ret":0, "msg":{}})");
  EXPECT_NE(ServiceLogText().find("Anonymous login successful"), std::string::npos);
}

}  // namespace
