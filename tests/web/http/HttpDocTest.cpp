// The file server: files of "./www" with their content types, and the index page for every path
// it cannot or must not serve.
#include "web/http/HttpDoc.h"

#include "support/CurlPeer.h"
#include "support/WebServerBoard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace http_doc_test {

namespace {

using tolmtest::Curl;
using tolmtest::CurlReply;

class HttpDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        board.dir().write("www/css/site.css", "body{}");
        board.dir().write("www/logo.PNG", "png bytes");
        board.dir().write("www/blob.bin", "misc");
        // Lies beside "www", not in it: the target that the link and the "../" paths below try to
        // reach.
        board.dir().write("secret.txt", "outside");
        std::filesystem::create_directories(board.dir().file("www/emptydir"));
        // Two links that differ only in where they lead: out.txt leaves "www" and must be refused,
        // in.css stays inside and must be served. The relative target is resolved from the link's
        // own directory.
        ASSERT_EQ(symlink(board.dir().file("secret.txt").c_str(), board.dir().file("www/out.txt").c_str()), 0);
        ASSERT_EQ(symlink("css/site.css", board.dir().file("www/in.css").c_str()), 0);
        board.start(true, false, false);
    }
    void TearDown() override { board.server->Stop(); }
    tolmtest::WebServerBoard board;
};

TEST_F(HttpDocTest, FilesWithTheirTypesAndTheIndexForEverythingElse) {
    // The upper-case PNG shows that the ending is matched without regard to case, and blob.bin the
    // type given to an unknown one. The last three paths climb to secret.txt, plainly or with the
    // slashes written as %2F, and must get the index instead of "outside".
    struct Case {
        const char* path;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", "<html>index</html>", "text/html"},
        {"/css/site.css", "body{}", "text/css"},
        {"/logo.PNG", "png bytes", "image/png"},
        {"/blob.bin", "misc", "application/misc"},
        {"/in.css", "body{}", "text/css"},
        {"/missing.js", "<html>index</html>", "text/html"},
        {"/emptydir", "<html>index</html>", "text/html"},
        {"/out.txt", "<html>index</html>", "text/html"},
        {"/css/../../secret.txt", "<html>index</html>", "text/html"},
        {"/css%2F..%2F..%2Fsecret.txt", "<html>index</html>", "text/html"},
        {"/..%2Fsecret.txt", "<html>index</html>", "text/html"},
    };
    for (const auto& c : cases) {
        // --path-as-is: curl sends "../" as written instead of folding it away.
        CurlReply reply = Curl({"--path-as-is", board.url(c.path)});
        EXPECT_EQ(reply.status, 200) << c.path;
        EXPECT_EQ(reply.body, c.body) << c.path;
        EXPECT_EQ(reply.header("content-type"), c.type) << c.path;
    }
    // The -d option makes curl send a POST, which is refused even for a file that exists.
    CurlReply post = Curl({"-d", "x", board.url("/css/site.css")});
    EXPECT_EQ(post.status, 400);
    EXPECT_EQ(post.body, "Not implemented");
}

TEST_F(HttpDocTest, TestPathTellsFilesDirectoriesAndRefusals) {
    // The root is relative, so it is looked up from the working directory of the test. The answers
    // are 1 for a file, 2 for a directory and 0 for nothing or a refusal.
    http::iHttpDoc doc(17, "./www");
    EXPECT_EQ(doc.testPath("/css/site.css"), 1);
    EXPECT_EQ(doc.testPath("/css"), 2);
    EXPECT_EQ(doc.testPath("/nothing"), 0);
    // The file exists inside "www", yet the ".." alone is enough for a refusal.
    EXPECT_EQ(doc.testPath("/css/../logo.PNG"), 0);
    EXPECT_EQ(doc.testPath("/out.txt"), 0);
}

TEST(HttpDocWithoutIndex, AMissingIndexPageIsStillAnswered) {
    tolmtest::WebServerBoard board;
    std::filesystem::remove(board.dir().file("www/index.html"));
    board.start(true, false, false);
    CurlReply reply = Curl({board.url("/")});
    // The index is what other paths fall back to, so with it gone there is nothing left to serve
    // and the reply is an error, not a dropped connection.
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "error:");
    board.server->Stop();
}

} // namespace

} // namespace http_doc_test
