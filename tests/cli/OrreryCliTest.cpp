// orrery-cli run as a program against a real nginx (and, where the request bytes matter,
// a scripted loopback peer): byte-identical fetches, every exit status, the request each
// option makes, and the order of the -v trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/CliProgramFixture.h"
#include "tests/http/ScriptedHttpServer.h"

using clitest::CliProgramTest;
using clitest::ReadBytes;
using clitest::Strings;
using clitest::TRunResult;

namespace {

// --- Byte-identical fetches ---------------------------------------------------------------

struct FetchCase {
  const char* Name;
  const char* Path;  // on nginx
  const char* File;  // what it ends up serving
  bool ToFile;       // -o, through the component's file mode
};

class CliFetchTest : public CliProgramTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(CliFetchTest, BodyIsByteIdentical) {
  const FetchCase& C = GetParam();
  const std::string Expected = ReadBytes(Nginx->Root() / C.File);
  const std::string OutFile = (Nginx->Scratch() / "out.bin").string();
  const TRunResult R = C.ToFile ? Cli({"-L", "-o", OutFile, "{nginx}" + std::string(C.Path)})
                                : Cli({"-L", "{nginx}" + std::string(C.Path)});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  const std::string Got = C.ToFile ? ReadBytes(OutFile) : R.Out;
  EXPECT_EQ(Got.size(), Expected.size());
  EXPECT_TRUE(Got == Expected) << "the bytes differ";
  if (C.ToFile) {
    EXPECT_EQ(R.Out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliFetchTest,
    ::testing::Values(FetchCase{"SmallToStdout", "/small.txt", "small.txt", false},
                      FetchCase{"SmallToFile", "/small.txt", "small.txt", true},
                      FetchCase{"AllBytesToStdout", "/all-bytes.bin", "all-bytes.bin", false},
                      FetchCase{"AllBytesToFile", "/all-bytes.bin", "all-bytes.bin", true},
                      FetchCase{"LargeToStdout", "/large.bin", "large.bin", false},
                      FetchCase{"LargeToFile", "/large.bin", "large.bin", true},
                      FetchCase{"EmptyToStdout", "/empty.bin", "empty.bin", false},
                      FetchCase{"EmptyToFile", "/empty.bin", "empty.bin", true},
                      FetchCase{"RedirectedToStdout", "/r3", "all-bytes.bin", false},
                      FetchCase{"RedirectedToFile", "/r3", "all-bytes.bin", true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- Exit statuses -------------------------------------------------------------------------

struct ExitCase {
  const char* Name;
  int Status;
  const char* InErr;  // part of standard error ("" for nothing in particular)
  Strings Args;       // {peer}: a server that closes without a byte of reply
  const char* InOut = "";
  bool Quiet = false;  // -s: nothing at all on standard error
};

class CliExitTest : public CliProgramTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(CliExitTest, StatusAndMessage) {
  const ExitCase& C = GetParam();
  testsupport::LoopbackPeer Peer([](int Fd) { testsupport::ReadHttpRequest(Fd); });
  PeerPort = Peer.Port();
  const TRunResult R = Cli(C.Args);
  EXPECT_EQ(R.Status, C.Status) << R.Err;
  EXPECT_NE(R.Err.find(C.InErr), std::string::npos) << R.Err;
  EXPECT_NE(R.Out.find(C.InOut), std::string::npos) << R.Out;
  if (C.Quiet) {
    EXPECT_EQ(R.Err, "");
  } else if (C.Status != 0) {
    EXPECT_NE(R.Err, "") << "an error must say what it was";
  }
}

// clang-format off: one row a line reads best here.
INSTANTIATE_TEST_SUITE_P(
    Table, CliExitTest,
    ::testing::Values(
        ExitCase{"Found", 0, "", {"{nginx}/small.txt"}, "hello, orrery"},
        // Without -f every complete reply is a success, as in curl.
        ExitCase{"NotFound", 0, "", {"{nginx}/missing"}, "404 Not Found"},
        ExitCase{"NotFoundFail",
                 22,
                 "(22) the requested URL returned error: 404",
                 {"-f", "{nginx}/missing"}},
        ExitCase{
            "NotFoundFailToFile", 22, "", {"-f", "-o", "{scratch}/nf.html", "{nginx}/missing"}},
        ExitCase{"NotFoundFailSilent", 22, "", {"-fs", "{nginx}/missing"}, "", true},
        ExitCase{"Refused", 7, "could not connect", {"http://127.0.0.1:{refused}/"}},
        ExitCase{"RefusedSilent", 7, "", {"-s", "http://127.0.0.1:{refused}/"}, "", true},
        ExitCase{
            "RefusedShowError", 7, "(7) could not connect", {"-sS", "http://127.0.0.1:{refused}/"}},
        ExitCase{"ProxyRefused",
                 7,
                 "could not connect",
                 {"-x", "127.0.0.1:{refused}", "http://example.invalid/"}},
        ExitCase{"UnknownHost", 6, "host not found", {"http://no-such-host.invalid/"}},
        ExitCase{"UnknownProxy",
                 6,
                 "host not found",
                 {"-x", "no-such-proxy.invalid:3128", "{nginx}/small.txt"}},
        ExitCase{"SilentServer", 28, "(28) timed out", {"-m", "0.5", "http://127.0.0.1:{silent}/"}},
        ExitCase{"SilentProxy",
                 28,
                 "timed out",
                 {"-m", "0.3", "-x", "http://127.0.0.1:{silent}", "http://example.invalid/"}},
        // Without -L the first reply is the result.
        ExitCase{"RedirectNotFollowed", 0, "", {"-i", "{nginx}/loop"}, "302 Moved Temporarily"},
        ExitCase{"RedirectionLoop", 47, "Too many redirections", {"-L", "{nginx}/loop"}},
        ExitCase{
            "MaxRedirs", 47, "Too many redirections", {"-L", "--max-redirs", "2", "{nginx}/r3"}},
        ExitCase{"MaxRedirsEnough", 0, "", {"-L", "--max-redirs", "3", "{nginx}/r3"}},
        // https is on, as in curl: a server that speaks plain HTTP fails the handshake.
        ExitCase{"HttpsToPlainServer", 35, "(35) ", {"https://127.0.0.1:{port}/"}},
        ExitCase{"HttpsLocation", 35, "wrong version number", {"-L", "{nginx}/tohttps"}},
        ExitCase{"MalformedPort", 3, "(3) Invalid port in URL", {"http://127.0.0.1:0/"}},
        ExitCase{"PortNoNumber", 3, "(3) 'abc' is not a valid integer value", {"http://h:abc/"}},
        ExitCase{
            "MalformedPortTooLarge", 3, "(3) Invalid port in URL", {"http://127.0.0.1:65536/"}},
        ExitCase{"Ftp", 1, "(1) Protocol ftp not supported", {"FTP://127.0.0.1:{peer}/"}},
        ExitCase{"GopherLocation", 1, "(1) Protocol gopher not supported", {"-L", "{nginx}/go"}},
        ExitCase{"HeaderInjection",
                 1,
                 "Invalid character",
                 {"-A", "evil\r\nX-Injected: 1", "{nginx}/small.txt"}},
        ExitCase{"OutputNotWritable",
                 23,
                 "cannot create",
                 {"-o", "{scratch}/no/such/folder/out", "{nginx}/small.txt"}},
        ExitCase{"DataFileMissing",
                 26,
                 "cannot read",
                 {"-d", "@{scratch}/no-such-file", "{nginx}/small.txt"}},
        ExitCase{"EmptyReply", 52, "(52) Empty reply from server\n", {"http://127.0.0.1:{peer}/"}},
        ExitCase{"NoURL", 2, "no URL given", {}},
        ExitCase{"UnknownOption", 2, "Usage: orrery-cli", {"-z", "{nginx}/"}},
        ExitCase{"UnknownCommand", 2, "-X takes", {"-X", "FETCH", "{nginx}/"}},
        ExitCase{"HeadWithData", 2, "-I and -d", {"-I", "-d", "x", "{nginx}/"}},
        ExitCase{"BadTimeOut", 2, "-m needs", {"-m", "soon", "{nginx}/"}},
        ExitCase{"Help", 0, "", {"--help"}, "Usage: orrery-cli"},
        ExitCase{"Version", 0, "", {"--version"}, "orrery-cli " ORRERY_VERSION "\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// --- Exit statuses of what a server sends -------------------------------------------------

struct ReplyExitCase {
  const char* Name;
  std::vector<testsupport::ReplyScript> Replies;  // "{P}" is the server's own port
  Strings Args;                                   // before the URL, which is "/start"
  int Status;
  const char* InErr;
  const char* Out = "";  // the whole of standard output
};

class CliReplyExitTest : public CliProgramTest,
                         public ::testing::WithParamInterface<ReplyExitCase> {};

TEST_P(CliReplyExitTest, StatusAndMessage) {
  const ReplyExitCase& C = GetParam();
  testsupport::ScriptedHttpServer Server(C.Replies);
  Server.Define("{P}", std::to_string(Server.Port()));
  Strings Args = C.Args;
  Args.push_back("http://127.0.0.1:" + std::to_string(Server.Port()) + "/start");
  const TRunResult R = Cli(Args);
  EXPECT_EQ(R.Status, C.Status) << R.Err;
  EXPECT_NE(R.Err.find(C.InErr), std::string::npos) << R.Err;
  EXPECT_EQ(R.Out, C.Out);
}

std::string LargeHeader() {
  std::string H = "HTTP/1.0 200 OK\r\n";
  while (H.size() < (std::size_t{1} << 20) + 4096)
    H += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  return H + "\r\nok";
}

using testsupport::ReplyScript;
using testsupport::Whole;
const std::string Hundred(100, 'h');

// clang-format off: one reply a row reads best here.
INSTANTIATE_TEST_SUITE_P(
    Table, CliReplyExitTest,
    ::testing::Values(
        ReplyExitCase{
            "ConflictingLength",
            {Whole("HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")},
            {},
            8,
            "(8) Conflicting Content-Length"},
        ReplyExitCase{
            "HeaderTooLarge", {Whole(LargeHeader())}, {}, 8, "(8) Reply header too large"},
        ReplyExitCase{"MalformedChunk",
                      {Whole("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n")},
                      {},
                      8,
                      "(8) Malformed chunked body"},
        ReplyExitCase{"ProtocolSwitch",
                      {Whole("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n")},
                      {},
                      8,
                      "(8) Protocol switch not supported"},
        ReplyExitCase{
            "NoStatusLine", {Whole("\r\n")}, {}, 8, "(8) the server sent no usable status line\n"},
        ReplyExitCase{"ChunkedBodyCut",
                      {Whole("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab")}, {},
                      18, "(18) transfer closed with outstanding read data remaining\n", "ab"},
        ReplyExitCase{
            "ResetWhileReceiving",
            {ReplyScript{{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npartial"}, true}},
            {},
            56,
            "(56) ",
            "partial"},
        ReplyExitCase{"BodyShort",
                      {Whole("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nbody")},
                      {"-w", "|%{exitcode} %{errormsg}"},
                      18,
                      "(18) transfer closed with 6 bytes remaining to read\n",
                      "body|18 transfer closed with 6 bytes remaining to read"},
        ReplyExitCase{"MaxFileSizeAnnounced",
                      {Whole("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + Hundred)},
                      {"--max-filesize", "99"},
                      63,
                      "(63) Reply body larger than 99 bytes"},
        ReplyExitCase{"MaxFileSizeAnnouncedKeepsTheHeader",
                      {Whole("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + Hundred)},
                      {"-i", "--max-filesize", "99"},
                      63,
                      "(63) ",
                      "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n"},
        ReplyExitCase{"MaxFileSizeUnannounced",
                      {Whole("HTTP/1.0 200 OK\r\n\r\n" + Hundred)},
                      {"--max-filesize", "10"},
                      63,
                      "(63) Reply body larger than 10 bytes",
                      "hhhhhhhhhh"},
        ReplyExitCase{"MaxFileSizeEnough",
                      {Whole("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + Hundred)},
                      {"--max-filesize", "100"},
                      0,
                      "",
                      Hundred.c_str()},
        // As in curl, the bound holds for every reply of the chain, followed ones included.
        ReplyExitCase{
            "MaxFileSizeAlsoForARedirection",
            {Whole("HTTP/1.0 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved"),
             Whole("HTTP/1.0 200 OK\r\n\r\nok")},
            {"-L", "--max-filesize", "4"},
            63,
            "(63) "},
        ReplyExitCase{"UnknownLocationScheme",
                      {Whole("HTTP/1.0 302 Found\r\nLocation: javascript:alert(1)\r\n\r\n")},
                      {"-L"},
                      1,
                      "(1) Unsupported scheme in URL: javascript"},
        ReplyExitCase{"HttpsLocationNotFollowed",
                      {Whole("HTTP/1.0 301 Moved\r\nLocation: https://127.0.0.1/\r\n\r\nbye")},
                      {},
                      0,
                      "",
                      "bye"},
        ReplyExitCase{"RedirectionWithoutLocation",
                      {Whole("HTTP/1.0 302 Found\r\n\r\nstay")},
                      {"-L"},
                      0,
                      "",
                      "stay"},
        ReplyExitCase{"NotModified", {Whole("HTTP/1.0 304 Not Modified\r\n\r\n")}, {"-Lf"}, 0, ""},
        ReplyExitCase{"InterimReplySkipped",
                      {Whole("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\n\r\nfine")},
                      {"-f"},
                      0,
                      "",
                      "fine"},
        ReplyExitCase{"FailOnTheLastHop",
                      {Whole("HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n"),
                       Whole("HTTP/1.0 503 Unavailable\r\n\r\nlater")},
                      {"-Lfi"},
                      22,
                      "(22) the requested URL returned error: 503",
                      "HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n"
                      "HTTP/1.0 503 Unavailable\r\n\r\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// --- What each option sends ----------------------------------------------------------------

const char* const PeerReply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX-Probe: 1\r\n\r\nok";
const char* const PeerHeader = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX-Probe: 1\r\n\r\n";

struct RequestCase {
  const char* Name;
  Strings Args;
  Strings InRequest;  // each a part of the last request the peer received
  const char* Out;    // the whole of standard output
  Strings NotInRequest = {};
  // 2: the first request, for /first, is sent on to localhost with a 302 (another host name
  // for the same peer); the second is the one checked.
  int Passes = 1;
};

class CliRequestTest : public CliProgramTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(CliRequestTest, SendsWhatTheOptionsSay) {
  const RequestCase& C = GetParam();
  std::mutex Lock;
  std::string Request;
  std::string Location;  // where /first is sent on
  testsupport::LoopbackPeer Peer(
      [&](int Fd) {
        const std::string Got = testsupport::ReadHttpRequest(Fd);
        if (Got.rfind("GET /first ", 0) == 0) {
          std::unique_lock<std::mutex> Hold(Lock);
          const std::string Reply = "HTTP/1.0 302 Found\r\nLocation: " + Location + "\r\n\r\n";
          Hold.unlock();
          testsupport::SendAll(Fd, Reply);
          return;
        }
        {
          std::lock_guard<std::mutex> Hold(Lock);
          Request = Got;
        }
        testsupport::SendAll(Fd, PeerReply);
      },
      C.Passes);
  PeerPort = Peer.Port();
  {
    std::lock_guard<std::mutex> Hold(Lock);
    Location = Expand("http://localhost:{peer}/second");
  }
  const TRunResult R = Cli(C.Args);
  ASSERT_TRUE(Peer.Finished.Wait());
  EXPECT_EQ(R.Status, 0) << R.Err;
  std::lock_guard<std::mutex> Hold(Lock);
  for (const std::string& Part : C.InRequest)
    EXPECT_NE(Request.find(Part), std::string::npos) << Part << "\nnot in:\n" << Request;
  for (const std::string& Part : C.NotInRequest)
    EXPECT_EQ(Request.find(Part), std::string::npos) << Part << "\nin:\n" << Request;
  EXPECT_EQ(R.Out, Expand(C.Out));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliRequestTest,
    ::testing::Values(
        RequestCase{"PlainGet",
                    {"http://127.0.0.1:{peer}/p?q=1"},
                    {"GET /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:"},
                    "ok"},
        RequestCase{"HeaderValues",
                    {"-A", "Probe/1.0", "-e", "http://from.test/", "-b", "k=v",
                     "http://127.0.0.1:{peer}/p"},
                    {"\r\nUser-Agent: Probe/1.0\r\n", "\r\nReferer: http://from.test/\r\n",
                     "\r\nCookie: k=v\r\n"},
                    "ok"},
        RequestCase{"Credentials",
                    {"-u", "Aladdin:open sesame", "http://127.0.0.1:{peer}/p"},
                    {"\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
                    "ok"},
        // An empty user or password sends the line all the same.
        RequestCase{"CredentialsWithoutPassword",
                    {"-u", "alice:", "http://127.0.0.1:{peer}/p"},
                    {"\r\nAuthorization: Basic YWxpY2U6\r\n"},
                    "ok"},
        // -d sends its data as it is given, as curl does.
        RequestCase{"PostRaw",
                    {"-d", "a b=c&d", "http://127.0.0.1:{peer}/form"},
                    {"POST /form HTTP/1.1\r\n", "\r\nContent-Length: 7\r\n\r\na b=c&d"},
                    "ok"},
        RequestCase{"PostJoined",
                    {"-d", "a=1", "--data-raw", "@b=2", "http://127.0.0.1:{peer}/form"},
                    {"POST /form HTTP/1.1\r\n", "\r\nContent-Length: 8\r\n\r\na=1&@b=2"},
                    "ok"},
        RequestCase{"PostUrlEncoded",
                    {"--data-urlencode", "x y", "http://127.0.0.1:{peer}/form"},
                    {"POST /form HTTP/1.1\r\n", "\r\nContent-Length: 3\r\n\r\nx+y"},
                    "ok"},
        RequestCase{"HeadPrintsTheHeader",
                    {"-I", "http://127.0.0.1:{peer}/p"},
                    {"HEAD /p HTTP/1.1\r\n"},
                    PeerHeader},
        RequestCase{"IncludeHeader",
                    {"-i", "http://127.0.0.1:{peer}/p"},
                    {"GET /p HTTP/1.1\r\n"},
                    "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX-Probe: 1\r\n\r\nok"},
        RequestCase{"CredentialsStayWithTheFirstHost",
                    {"-L", "-i", "-u", "ann:secret", "-b", "k=v", "http://127.0.0.1:{peer}/first"},
                    {"GET /second HTTP/1.1\r\nHost: localhost:"},
                    "HTTP/1.0 302 Found\r\nLocation: http://localhost:{peer}/second\r\n\r\n"
                    "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX-Probe: 1\r\n\r\nok",
                    {"Authorization", "Cookie"},
                    2},
        RequestCase{"ThroughProxyWithScheme",
                    {"-x", "http://127.0.0.1:{peer}/", "http://example.invalid/x"},
                    {"GET http://example.invalid/x HTTP/1.1\r\n"},
                    "ok"},
        // -X: every command of the component, with its body or its second argument.
        RequestCase{"Put",
                    {"-X", "PUT", "-d", "body", "http://127.0.0.1:{peer}/p"},
                    {"PUT /p HTTP/1.1\r\n", "\r\nContent-Length: 4\r\n\r\nbody"},
                    "ok"},
        RequestCase{"PutEmpty",
                    {"-X", "PUT", "http://127.0.0.1:{peer}/p"},
                    {"PUT /p HTTP/1.1\r\n", "\r\nContent-Length: 0\r\n\r\n"},
                    "ok"},
        RequestCase{"Patch",
                    {"--request=PATCH", "--data-raw", "@x", "http://127.0.0.1:{peer}/p"},
                    {"PATCH /p HTTP/1.1\r\n", "\r\nContent-Length: 2\r\n\r\n@x"},
                    "ok"},
        RequestCase{"Trace",
                    {"-X", "trace", "-d", "t", "http://127.0.0.1:{peer}/p"},
                    {"TRACE /p HTTP/1.1\r\n", "\r\n\r\nt"},
                    "ok"},
        RequestCase{"Delete",
                    {"-X", "DELETE", "http://127.0.0.1:{peer}/p"},
                    {"DELETE /p HTTP/1.1\r\n"},
                    "ok",
                    {"Content-Length"}},
        RequestCase{"Options",
                    {"-X", "OPTIONS", "http://127.0.0.1:{peer}/p"},
                    {"OPTIONS /p HTTP/1.1\r\n"},
                    "ok",
                    {"Content-Length"}},
        RequestCase{
            "HeadByX", {"-X", "HEAD", "http://127.0.0.1:{peer}/p"}, {"HEAD /p HTTP/1.1\r\n"}, ""},
        RequestCase{"Copy",
                    {"-X", "COPY", "--target", "/q", "http://127.0.0.1:{peer}/p"},
                    {"COPY /p HTTP/1.1\r\n", "\r\nURI-header: /q\r\n"},
                    "ok"},
        RequestCase{"Move",
                    {"-X", "MOVE", "--target", "/q", "http://127.0.0.1:{peer}/p"},
                    {"MOVE /p HTTP/1.1\r\n", "\r\nURI-header: /q\r\n"},
                    "ok"},
        RequestCase{"Link",
                    {"-X", "LINK", "--target", "<l>", "http://127.0.0.1:{peer}/p"},
                    {"LINK /p HTTP/1.1\r\n", "\r\nLink: <l>\r\n"},
                    "ok"},
        RequestCase{"UnLink",
                    {"-X", "UNLINK", "--target", "<l>", "http://127.0.0.1:{peer}/p"},
                    {"UNLINK /p HTTP/1.1\r\n", "\r\nLink: <l>\r\n"},
                    "ok"},
        // Bodies from files, as given and through the form encoding.
        RequestCase{"DataBinaryFile",
                    {"--data-binary", "@{scratch}/html/small.txt", "http://127.0.0.1:{peer}/p"},
                    {"\r\nContent-Length: 14\r\n\r\nhello, orrery\n"},
                    "ok"},
        RequestCase{"DataFileWithoutLineEnds",
                    {"-d", "@{scratch}/html/small.txt", "http://127.0.0.1:{peer}/p"},
                    {"\r\nContent-Length: 13\r\n\r\nhello, orrery"},
                    "ok"},
        RequestCase{"DataUrlEncodeFields",
                    {"--data-urlencode", "a b=c&d", "http://127.0.0.1:{peer}/form"},
                    {"\r\nContent-Length: 7\r\n\r\na+b=c&d"},
                    "ok"},
        // -H replaces the line the component composes, adds one, or leaves one out.
        RequestCase{"HeaderReplaces",
                    {"-A", "Old/1", "-H", "User-Agent: New/2", "http://127.0.0.1:{peer}/p"},
                    {"\r\nUser-Agent: New/2\r\n"},
                    "ok",
                    {"Old/1"}},
        RequestCase{"HeaderReplacesInAnyCase",
                    {"-H", "host: other.test", "http://127.0.0.1:{peer}/p"},
                    {"\r\nhost: other.test\r\n"},
                    "ok",
                    {"Host: 127.0.0.1"}},
        RequestCase{"HeaderAdds",
                    {"-H", "X-Extra: yes", "http://127.0.0.1:{peer}/p"},
                    {"GET /p HTTP/1.1\r\n", "\r\nX-Extra: yes\r\n"},
                    "ok"},
        RequestCase{"HeaderRemoves",
                    {"-H", "Accept:", "--header=Content-type:", "http://127.0.0.1:{peer}/p"},
                    {"GET /p HTTP/1.1\r\nHost: 127.0.0.1:"},
                    "ok",
                    {"Accept", "Content-type"}},
        RequestCase{"HeaderBeatsTheUser",
                    {"-u", "ann:x", "-H", "Authorization: Bearer t0k", "http://127.0.0.1:{peer}/p"},
                    {"\r\nAuthorization: Bearer t0k\r\n"},
                    "ok",
                    {"Basic"}},
        RequestCase{"UserBeatsUrlCredentials",
                    {"-u", "ann:x", "http://bob:pw@127.0.0.1:{peer}/p"},
                    {"GET /p HTTP/1.1\r\n", "\r\nAuthorization: Basic YW5uOng=\r\n"},
                    "ok",
                    {"bob", "Ym9iOnB3"}},
        // Authorization and Cookie lines go to the first host and port only, whatever their
        // source (curl's rule since CVE-2022-27776).
        RequestCase{"AuthorizationHeaderStaysWithTheFirstHost",
                    {"-L", "-H", "Authorization: Bearer t0k", "http://127.0.0.1:{peer}/first"},
                    {"GET /second HTTP/1.1\r\n"},
                    "ok",
                    {"Authorization", "t0k"},
                    2},
        RequestCase{"CookieHeaderStaysWithTheFirstHost",
                    {"-L", "-H", "Cookie: a=b", "http://127.0.0.1:{peer}/first"},
                    {"GET /second HTTP/1.1\r\n"},
                    "ok",
                    {"Cookie", "a=b"},
                    2},
        RequestCase{"UrlCredentialsStayWithTheFirstHost",
                    {"-L", "http://bob:pw@127.0.0.1:{peer}/first"},
                    {"GET /second HTTP/1.1\r\n"},
                    "ok",
                    {"Authorization"},
                    2},
        RequestCase{"OtherHeadersFollow",
                    {"-L", "-H", "X-Extra: yes", "http://127.0.0.1:{peer}/first"},
                    {"GET /second HTTP/1.1\r\n", "\r\nX-Extra: yes\r\n"},
                    "ok",
                    {},
                    2},
        RequestCase{"ThroughProxy",
                    {"-x", "127.0.0.1:{peer}", "http://example.invalid:8080/x"},
                    {"GET http://example.invalid:8080/x HTTP/1.1\r\n"
                     "Proxy-Connection: Keep-Alive\r\nHost: example.invalid:8080\r\n"},
                    "ok"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- The -v trace --------------------------------------------------------------------------

struct TraceCase {
  const char* Name;
  Strings Args;
  int Status;
  Strings InOrder;           // beginnings of trace texts, to be found in this order
  Strings Never;             // beginnings no trace text may have
  std::size_t MaxLines = 0;  // when not 0: at most this many lines
};

class CliTraceTest : public CliProgramTest, public ::testing::WithParamInterface<TraceCase> {};

// The texts of a -v trace: a "*" line's text after its time, a ">" or "<" line whole. Checks
// that every line is one of these (or an error message), that times never go back, and that
// no control byte reaches the terminal.
Strings TraceTexts(const std::string& Err) {
  const std::regex Stage(R"(\* \[ *([0-9]+) ms\] (.*))");
  Strings Texts;
  long long Last = 0;
  std::size_t From = 0;
  for (auto Lf = Err.find('\n'); Lf != std::string::npos; Lf = Err.find('\n', From)) {
    const std::string L = Err.substr(From, Lf - From);
    From = Lf + 1;
    EXPECT_TRUE(std::none_of(L.begin(), L.end(), [](char Ch) { return Ch >= 0 && Ch < ' '; }))
        << "control byte in: " << L;
    std::smatch M;
    if (std::regex_match(L, M, Stage)) {
      const long long Ms = std::stoll(M[1]);
      EXPECT_GE(Ms, Last) << "times go back at: " << L;
      Last = Ms;
      Texts.push_back(M[2]);
    } else if (L == ">" || L == "<" || L.rfind("> ", 0) == 0 || L.rfind("< ", 0) == 0) {
      Texts.push_back(L);
    } else {
      EXPECT_EQ(L.rfind("orrery-cli: (", 0), 0u) << "not a trace line: " << L;
    }
  }
  EXPECT_EQ(From, Err.size()) << "the trace ends in a partial line";
  return Texts;
}

TEST_P(CliTraceTest, ListsTheStagesInOrder) {
  const TraceCase& C = GetParam();
  testsupport::LoopbackPeer Peer([](int Fd) {
    testsupport::ReadHttpRequest(Fd);
    testsupport::SendAll(Fd, "HTTP/1.0 200 OK\r\nX-Evil: \x1b[2J\x07!\r\n\r\nok");
  });
  PeerPort = Peer.Port();
  Strings Args{"-v"};
  Args.insert(Args.end(), C.Args.begin(), C.Args.end());
  const TRunResult R = Cli(Args);
  EXPECT_EQ(R.Status, C.Status) << R.Err;
  const Strings Texts = TraceTexts(R.Err);
  if (C.MaxLines > 0) {
    EXPECT_LE(Texts.size(), C.MaxLines) << R.Err;
  }

  std::size_t At = 0;
  for (const std::string& Raw : C.InOrder) {
    const std::string Want = Expand(Raw);
    while (At < Texts.size() && Texts[At].rfind(Want, 0) != 0) ++At;
    ASSERT_LT(At, Texts.size()) << "missing, or out of order: " << Want << "\n" << R.Err;
    ++At;
  }
  for (const std::string& Raw : C.Never)
    for (const std::string& T : Texts) EXPECT_NE(T.rfind(Expand(Raw), 0), 0u) << T;
}

// clang-format off: one stage after the other reads best here.
INSTANTIATE_TEST_SUITE_P(
    Table, CliTraceTest,
    ::testing::Values(
        TraceCase{"GetByName",
                  {"http://localhost:{port}/small.txt"},
                  0,
                  {"GET http://localhost:{port}/small.txt", "Resolved localhost to 127.0.0.1",
                   "Connected to localhost (127.0.0.1) port {port}", "> GET /small.txt HTTP/1.1",
                   "> Host: localhost", ">", "Request sent", "< HTTP/1.1 200 OK",
                   "< Content-Length: 14", "<", "Received 14 bytes of body",
                   "Connection #0 to host localhost left intact"},
                  // The socket layer's own reports are for -vv.
                  {"Following", "Failed", "Connecting", "ReadLn", "Timer", "OnPacketRecvd"},
                  25},
        TraceCase{"EveryStatusWithTwo",
                  {"-v", "http://localhost:{port}/small.txt"},
                  0,
                  {"GET http://localhost:{port}/small.txt", "Connecting", "Resolve Host",
                   "Resolved localhost to 127.0.0.1", "Connected to localhost", "> GET /small.txt",
                   "Sending Buffer", "Request sent", "ReadLn", "< HTTP/1.1 200 OK",
                   "Received 14 bytes of body", "Transaction Completed",
                   "Connection #0 to host localhost left intact"},
                  {"Failed"}},
        TraceCase{"NotFound",
                  {"{nginx}/missing"},
                  0,
                  {"GET {nginx}/missing", "Connected to 127.0.0.1", "Request sent",
                   "< HTTP/1.1 404 Not Found", "Received", "Connection #0 to host 127.0.0.1 left intact"},
                  // A dotted address needs no look-up.
                  {"Resolved", "Failed"}},
        TraceCase{"NotFoundFail",
                  {"-f", "{nginx}/missing"},
                  22,
                  {"< HTTP/1.1 404 Not Found", "Closing connection 0", "Failed: the requested URL"},
                  // -f stops at the header: the body is not read, the connection not kept.
                  {"Received", "Connection #0"}},
        TraceCase{"Redirected",
                  {"-L", "{nginx}/r1"},
                  0,
                  {"GET {nginx}/r1", "Connected to 127.0.0.1 (127.0.0.1) port {port} (#0)",
                   "< HTTP/1.1 302", "Connection #0 to host 127.0.0.1 left intact",
                   "Following the redirection to {nginx}/all-bytes.bin",
                   "GET {nginx}/all-bytes.bin", "Re-using existing connection #0 with host 127.0.0.1",
                   "> GET /all-bytes.bin HTTP/1.1", "< HTTP/1.1 200 OK",
                   "Received 16384 bytes of body", "Connection #0 to host 127.0.0.1 left intact"},
                  {"Failed", "Closing", "Connected to 127.0.0.1 (127.0.0.1) port {port} (#1)"}},
        TraceCase{"HttpOneZeroCloses",
                  {"-0", "{nginx}/small.txt"},
                  0,
                  {"Connected to 127.0.0.1 (127.0.0.1) port {port} (#0)",
                   "> GET /small.txt HTTP/1.0", "Received 14 bytes", "Closing connection 0"},
                  {"Connection #0", "Re-using"}},
        TraceCase{"RedirectionNotFollowed",
                  {"{nginx}/r1"},
                  0,
                  {"GET {nginx}/r1", "< HTTP/1.1 302", "Connection #0 to host 127.0.0.1 left intact"},
                  {"Following", "GET {nginx}/all-bytes.bin"}},
        TraceCase{"PostRefusedByTheServer",
                  {"-d", "a=1", "{nginx}/small.txt"},
                  0,
                  {"POST {nginx}/small.txt", "Connected to", "> POST /small.txt HTTP/1.1",
                   "> Content-Length: 3", "Request sent", "< HTTP/1.1 405"},
                  {}},
        TraceCase{"Refused",
                  {"http://127.0.0.1:{refused}/"},
                  7,
                  {"GET http://127.0.0.1:{refused}/", "Failed: could not connect"},
                  {"Connected to", "Request sent", ">", "<"}},
        TraceCase{"TimedOut",
                  {"-m", "0.3", "http://127.0.0.1:{silent}/"},
                  28,
                  {"Connected to 127.0.0.1 (127.0.0.1) port {silent}", "> GET / HTTP/1.1",
                   "Request sent", "Failed: timed out"},
                  {"<", "Received"}},
        TraceCase{"ControlBytesEscaped",
                  {"http://127.0.0.1:{peer}/"},
                  0,
                  {"< HTTP/1.0 200 OK", "< X-Evil: \\x1b[2J\\x07!", "Received 2 bytes"},
                  {}}),
    [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

}  // namespace
