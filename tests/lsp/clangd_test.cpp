// A real language server from the system: clangd on a small C++ project.
#include <gtest/gtest.h>
#include <unistd.h>

#include "lsp/lsp_fixture.hpp"
#include "support/process.hpp"

using namespace vorn;
using ipc::json;

namespace {

class Clangd : public test::LspFixture {};

}  // namespace

TEST_F(Clangd, AnswersInitializeAndListsSymbols) {
  // Stops the test at once when clangd cannot be found on PATH.
  ASSERT_TRUE(proc::find_executable("clangd")) << "clangd is missing: scripts/install-deps installs it";
  // The server works on a copy of the fixture project in the test's own folder.
  std::filesystem::copy(std::string(VORN_TEST_FIXTURES) + "/lsp/cpp-project", project.path(),
                        std::filesystem::copy_options::recursive);
  const std::string root_uri = "file://" + project.path().string();
  const std::string file_uri = root_uri + "/greet.cpp";

  // The options ask for a 1024 MB memory cap on the session; the answer only confirms the spawn.
  auto s = spawn({"--background-index=false", "--log=error"}, {{"maxRssMb", 1024}}, "clangd");
  ASSERT_TRUE(s.answer.ok) << s.answer.body;
  // Sending only queues the message; the server's replies arrive later through on_message.
  auto rpc = [&](const json& m) {
    const auto a = send(s.id, m.dump());
    ASSERT_TRUE(a.ok) << a.body;
  };

  rpc({{"jsonrpc", "2.0"},
       {"id", 1},
       {"method", "initialize"},
       {"params", {{"processId", ::getpid()}, {"rootUri", root_uri}, {"capabilities", json::object()}}}});
  // Waits for the reply carrying id 1; the initialized notification below has no id, so nothing is
  // awaited for it.
  const json init = wait_answer(s.on_message, 1);
  ASSERT_TRUE(init.contains("result")) << init.dump();
  EXPECT_TRUE(init["result"]["capabilities"].contains("documentSymbolProvider")) << init.dump();

  rpc({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
  std::ifstream in(project / "greet.cpp");
  const std::string source((std::istreambuf_iterator<char>(in)), {});
  // The document must be opened with its full text before the server can list its symbols.
  rpc({{"jsonrpc", "2.0"},
       {"method", "textDocument/didOpen"},
       {"params", {{"textDocument", {{"uri", file_uri}, {"languageId", "cpp"}, {"version", 1}, {"text", source}}}}}});
  rpc({{"jsonrpc", "2.0"},
       {"id", 2},
       {"method", "textDocument/documentSymbol"},
       {"params", {{"textDocument", {{"uri", file_uri}}}}}});
  const json symbols = wait_answer(s.on_message, 2);
  std::vector<std::string> names;
  // A reply without a result gives no names, so the comparison fails and prints the reply.
  for (const auto& sym : symbols.value("result", json::array())) names.push_back(sym.value("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"greet_twice", "main"})) << symbols.dump();

  rpc({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "shutdown"}});
  EXPECT_TRUE(wait_answer(s.on_message, 3).contains("result"));
  rpc({{"jsonrpc", "2.0"}, {"method", "exit"}});
  // By the protocol, exit gives code 0 only after a shutdown request, so this also checks that
  // shutdown came first.
  EXPECT_EQ(wait_exit(s.on_exit)["code"], 0);
}
