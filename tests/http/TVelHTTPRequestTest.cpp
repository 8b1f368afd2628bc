// The HTTP component's side of a request: the exact bytes of every command with and without
// a proxy (the Host line carries a port other than 80), URL splitting, refused header
// injection and refused re-entrant requests.
#include <functional>

#include "tests/http/HttpFixture.h"

using testsupport::ScriptedHttpServer;
using testsupport::Whole;

namespace {

const std::string Accept =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const std::string FormType = "Content-type: application/x-www-form-urlencoded\r\n";
const std::string AllInfo =
    "User-Agent: Orrery/1\r\nFrom: me@example.org\r\nCookie: a=1; b=2\r\n"
    "Referer: http://ref.test/\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n";

void SetAllInfo(TVelHTTP& H) {
  H.HeaderInfo.LocalMailAddress = "me@example.org";
  H.HeaderInfo.LocalProgram = "Orrery/1";
  H.HeaderInfo.Cookie = "a=1; b=2";
  H.HeaderInfo.Referer = "http://ref.test/";
  H.HeaderInfo.UserId = "Aladdin";
  H.HeaderInfo.Password = "open sesame";
}

std::string BigBody() {
  std::string S(70000, 'b');
  S[10] = '\0';
  S[65535] = '\0';
  S[69999] = 'z';
  return S;
}

struct RequestCase {
  const char* Name;
  bool ViaProxy;
  // Makes the request; Origin is "http://origin.test:<port>", Dir a scratch directory.
  std::function<void(TVelHTTP&, const std::string& Origin, const TempDir& Dir)> Call;
  std::string Expected;  // "{P}" stands for the port
};

const RequestCase RequestCases[] = {
    {"ExampleDirect", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) {
       SetAllInfo(H);
       H.Get(O + "/a/b.html");
     },
     "GET /a/b.html HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + AllInfo + FormType + "\r\n"},
    {"ExampleProxy", true,
     [](TVelHTTP& H, const std::string& O, const TempDir&) {
       SetAllInfo(H);
       H.Get(O + "/a/b.html");
     },
     "GET http://origin.test:{P}/a/b.html HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
     "Host: origin.test:{P}\r\n" +
         Accept + AllInfo + FormType + "\r\n"},
    {"LongCredentialsOneLine", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) {
       H.HeaderInfo.UserId = "a-rather-long-user-name@example.org";
       H.HeaderInfo.Password = "and-an-even-longer-password-0123456789";
       H.Get(O + "/");
     },
     "GET / HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept +
         "Authorization: Basic "
         "YS1yYXRoZXItbG9uZy11c2VyLW5hbWVAZXhhbXBsZS5vcmc6YW5kLWFuLWV2ZW4tbG9uZ2VyLXBhc3N3b3JkLTAx"
         "MjM0NTY3ODk=\r\n" +
         FormType + "\r\n"},
    {"UserWithoutPasswordSendsNoCredentials", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) {
       H.HeaderInfo.UserId = "Aladdin";
       H.Head(O + "/h");
     },
     "HEAD /h HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType + "\r\n"},
    {"OptionsNoBody", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Options(O + "/o"); },
     "OPTIONS /o HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType + "\r\n"},
    {"DeleteViaProxy", true, [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Delete(O); },
     "DELETE http://origin.test:{P}/ HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
     "Host: origin.test:{P}\r\n" +
         Accept + FormType + "\r\n"},
    {"PostEncodesFieldByField", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Post(O + "/f", "a b=c&d"); },
     "POST /f HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType +
         "Content-Length: 7\r\n\r\na+b=c&d"},
    {"PostFileModeSendsTheFileRaw", false,
     [](TVelHTTP& H, const std::string& O, const TempDir& D) {
       H.OutputFileMode = true;
       H.Header = D.Path + "/head.txt";
       int Blocks = 0;
       H.OnPacketSent = [&Blocks](TObject*) { ++Blocks; };
       H.Post(O + "/f", D.File("body.bin", std::string("x\0y=z &", 7)));
       EXPECT_EQ(Blocks, 1);
       EXPECT_EQ(H.BytesSent, 7);
       EXPECT_EQ(FileText(H.Header), "HTTP/1.0 200 OK\r\n\r\n");
     },
     "POST /f HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType +
         "Content-Length: 7\r\n\r\n" + std::string("x\0y=z &", 7)},
    {"PutStringBodyWholeWithNulBytes", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Put(O + "/p", BigBody()); },
     "PUT /p HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType +
         "Content-Length: 70000\r\n\r\n" + BigBody()},
    {"PatchViaProxy", true,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Patch(O + "/p", "k=v"); },
     "PATCH http://origin.test:{P}/p HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
     "Host: origin.test:{P}\r\n" +
         Accept + FormType + "Content-Length: 3\r\n\r\nk=v"},
    {"TraceEmptyBody", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Trace(O + "/t", ""); },
     "TRACE /t HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType +
         "Content-Length: 0\r\n\r\n"},
    {"WrappedHasNoRequestLine", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Wrapped(O + "/w", "data"); },
     "Host: origin.test:{P}\r\n" + Accept + FormType + "Content-Length: 4\r\n\r\ndata"},
    {"WrappedViaProxy", true,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Wrapped(O + "/w", "data"); },
     "Proxy-Connection: Keep-Alive\r\nHost: origin.test:{P}\r\n" + Accept + FormType +
         "Content-Length: 4\r\n\r\ndata"},
    {"CopyCarriesTheTarget", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Copy(O + "/a", "/b"); },
     "COPY /a HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType +
         "URI-header: /b\r\n\r\n"},
    {"MoveViaProxy", true,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Move(O + "/a", "/c"); },
     "MOVE http://origin.test:{P}/a HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
     "Host: origin.test:{P}\r\n" +
         Accept + FormType + "URI-header: /c\r\n\r\n"},
    {"LinkAnnouncesNoBody", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) {
       H.Link(O + "/a", "</b>; rel=next");
       EXPECT_EQ(H.SendData, "Send.dat");
     },
     "LINK /a HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType +
         "Link: </b>; rel=next\r\n\r\n"},
    {"UnLinkInFileModeStillNoBody", false,
     [](TVelHTTP& H, const std::string& O, const TempDir&) {
       H.OutputFileMode = true;
       H.Header = "/dev/null";
       H.UnLink(O + "/a", "</b>");
     },
     "UNLINK /a HTTP/1.0\r\nHost: origin.test:{P}\r\n" + Accept + FormType + "Link: </b>\r\n\r\n"},
    {"ProxyRootHasOneSlash", true,
     [](TVelHTTP& H, const std::string& O, const TempDir&) { H.Get(O + "/"); },
     "GET http://origin.test:{P}/ HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
     "Host: origin.test:{P}\r\n" +
         Accept + FormType + "\r\n"},
    {"ProxyCompletesHostAndPath", true,
     [](TVelHTTP& H, const std::string& O, const TempDir&) {
       H.Port = 0;
       H.Get("origin.test/x");
       H.Get(O + "/first");  // sets the port that the next "/path" reuses
       H.Get("/y");
     },
     "GET http://origin.test/x HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: origin.test\r\n" +
         Accept + FormType + "\r\n"},
};

void PrintTo(const RequestCase& C, std::ostream* Os) { *Os << C.Name; }

class RequestBytes : public HttpTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestBytes, AreExactlyAsComposed) {
  const RequestCase& C = GetParam();
  TempDir Dir;
  ScriptedHttpServer Server({Whole("HTTP/1.0 200 OK\r\n\r\n"), Whole("HTTP/1.0 200 OK\r\n\r\n"),
                             Whole("HTTP/1.0 200 OK\r\n\r\n")});
  const std::string Port = std::to_string(Server.Port());
  auto& H = Make();
  if (C.ViaProxy) {
    H.Proxy = "127.0.0.1";
    H.ProxyPort = Server.Port();
  }
  C.Call(H, "http://origin.test:" + Port, Dir);
  const Lines Requests = Server.Requests();
  ASSERT_FALSE(Requests.empty());
  EXPECT_EQ(Requests[0], Replaced(C.Expected, "{P}", Port));
  const std::string& Last = Requests.back();
  EXPECT_EQ(H.RequestHeaderSent(), Last.substr(0, Last.find("\r\n\r\n") + 4));
  EXPECT_EQ(H.ReplyNumber, 200);
  if (std::string(C.Name) == "ProxyCompletesHostAndPath") {
    ASSERT_EQ(Requests.size(), 3u);
    EXPECT_EQ(Requests[2].substr(0, Requests[2].find("\r\n")),
              "GET http://origin.test:" + Port + "/y HTTP/1.0");
    EXPECT_EQ(H.URL, "/y");
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, RequestBytes, ::testing::ValuesIn(RequestCases),
                         [](const auto& I) { return std::string(I.param.Name); });

// --- URL splitting -------------------------------------------------------------------------

struct SplitCase {
  std::string URL;
  std::string HostBefore;
  int PortBefore;
  std::string Host, Path, URLAfter;
  int Port;
  std::string Error;
};

const std::string LongPath = "/" + std::string(300, 'p');

const SplitCase SplitCases[] = {
    {"http://h.test:8080/a/b.html", "", 0, "h.test", "/a/b.html", "http://h.test:8080/a/b.html",
     8080, ""},
    {"http://h.test", "old", 81, "h.test", "/", "http://h.test/", 80, ""},
    {"http://h.test/", "", 0, "h.test", "/", "http://h.test/", 80, ""},
    {"HTTP://h.test/x", "", 0, "h.test", "/x", "HTTP://h.test/x", 80, ""},
    {"h.test/x/y", "", 0, "h.test", "/x/y", "h.test/x/y", 80, ""},
    {"h.test/x", "", 8081, "h.test", "/x", "h.test/x", 8081, ""},
    {"h.test:8080/x", "", 0, "h.test", "/x", "h.test:8080/x", 8080, ""},
    {"h.test", "", 0, "h.test", "/", "h.test/", 80, ""},
    {"/x/y", "prev.test", 8080, "prev.test", "/x/y", "/x/y", 8080, ""},
    {"/x?t=1:2", "prev.test", 8080, "prev.test", "/x?t=1:2", "/x?t=1:2", 8080, ""},
    {"gopher://g.test/x", "", 0, "g.test", "/x", "gopher://g.test/x", 70, ""},
    {"FTP://f.test/x", "", 0, "f.test", "/x", "FTP://f.test/x", 21, ""},
    {"ftp://f.test:2121/x", "", 0, "f.test", "/x", "ftp://f.test:2121/x", 2121, ""},
    {"http://h.test" + LongPath, "", 0, "h.test", LongPath, "http://h.test" + LongPath, 80, ""},
    // The server only at the start; the fragment never sent; a well-formed target.
    {"127.0.0.1:8080/echo/a//b", "", 0, "127.0.0.1", "/echo/a//b", "127.0.0.1:8080/echo/a//b", 8080,
     ""},
    {"http://h.test/x/127.0.0.2//y", "", 0, "h.test", "/x/127.0.0.2//y",
     "http://h.test/x/127.0.0.2//y", 80, ""},
    {"/login?next=http://127.0.0.1:8080/after", "prev.test", 8081, "prev.test",
     "/login?next=http://127.0.0.1:8080/after", "/login?next=http://127.0.0.1:8080/after", 8081,
     ""},
    {"http://h.test/page#section", "", 0, "h.test", "/page", "http://h.test/page#section", 80, ""},
    {"http://h.test#top", "", 0, "h.test", "/", "http://h.test/#top", 80, ""},
    {"http://h.test?q=1", "", 0, "h.test", "/?q=1", "http://h.test/?q=1", 80, ""},
    {"http://h.test/a b", "", 0, "h.test", "/a%20b", "http://h.test/a b", 80, ""},
    {"http://u:p@h.test:81/x", "", 0, "h.test", "/x", "http://u:p@h.test:81/x", 81, ""},
    {"http://[::1]:8080/", "", 0, "::1", "/", "http://[::1]:8080/", 8080, ""},
    {"/x", "a b", 0, "", "", "", 0, "Invalid host in URL: a b"},
    {"", "", 0, "", "", "", 0, "Empty URL"},
    {"https://s.test/", "", 0, "", "", "", 0, "HTTP Secure Socket is not supported"},
    {"http://h.test:abc/", "", 0, "", "", "", 0, "'abc' is not a valid integer value"},
    // An empty port is the scheme's own; a port is decimal digits, nothing else.
    {"http://h.test:/", "", 0, "h.test", "/", "http://h.test:/", 80, ""},
    {"gopher://h.test:/x", "", 0, "h.test", "/x", "gopher://h.test:/x", 70, ""},
    {"http://h.test:0081/", "", 0, "h.test", "/", "http://h.test:0081/", 81, ""},
    {"http://h.test:+80/", "", 0, "", "", "", 0, "Invalid port in URL: +80"},
    {"http://h.test:0x50/", "", 0, "", "", "", 0, "Invalid port in URL: 0x50"},
    {"http://h.test:$50/", "", 0, "", "", "", 0, "Invalid port in URL: $50"},
    {"http://h.test: 80/", "", 0, "", "", "", 0, "Invalid port in URL:  80"},
    {"http://h.test:70000/", "", 0, "", "", "", 0, "Invalid port in URL: 70000"},
    {"http://h.test/a\r\nX: y", "", 0, "", "", "", 0, "Invalid character (CR, LF or NUL) in URL"},
    {std::string("http://h.test/a\0b", 17), "", 0, "", "", "", 0,
     "Invalid character (CR, LF or NUL) in URL"},
};

void PrintTo(const SplitCase& C, std::ostream* Os) { *Os << ::testing::PrintToString(C.URL); }

class SplitURLTable : public HttpTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitURLTable, GivesHostPortAndPath) {
  const SplitCase& C = GetParam();
  auto& H = Make();
  H.URL = C.URL;
  H.Host = C.HostBefore;
  H.Port = C.PortBefore;
  const std::string Error = ErrorOf([&] { H.SplitURL(); });
  EXPECT_EQ(Error, C.Error);
  if (!C.Error.empty()) return;
  EXPECT_EQ(H.Host, C.Host);
  EXPECT_EQ(H.Port, C.Port);
  EXPECT_EQ(H.RequestPath, C.Path);
  EXPECT_EQ(H.URL, C.URLAfter);
}

INSTANTIATE_TEST_SUITE_P(URLs, SplitURLTable, ::testing::ValuesIn(SplitCases));

// --- Refused before any connection ------------------------------------------------------------

struct RefusedCase {
  const char* Name;
  std::function<void(TVelHTTP&, const std::string& URL)> Call;
  std::string Error;
};

const RefusedCase RefusedCases[] = {
    {"EmptyURL", [](TVelHTTP& H, const std::string&) { H.Get(""); }, "Empty URL"},
    {"Https", [](TVelHTTP& H, const std::string&) { H.Get("https://origin.test/"); },
     "HTTP Secure Socket is not supported"},
    {"LfInURL", [](TVelHTTP& H, const std::string& U) { H.Get(U + "x\nSet: 1"); },
     "Invalid character (CR, LF or NUL) in URL"},
    {"CrInCookie",
     [](TVelHTTP& H, const std::string& U) {
       H.HeaderInfo.Cookie = "a=1\r\nX-Evil: 1";
       H.Get(U);
     },
     "Invalid character (CR, LF or NUL) in HeaderInfo.Cookie"},
    {"LfInProgram",
     [](TVelHTTP& H, const std::string& U) {
       H.HeaderInfo.LocalProgram = "p\n";
       H.Get(U);
     },
     "Invalid character (CR, LF or NUL) in HeaderInfo.LocalProgram"},
    {"NulInMail",
     [](TVelHTTP& H, const std::string& U) {
       H.HeaderInfo.LocalMailAddress = std::string("m\0", 2);
       H.Get(U);
     },
     "Invalid character (CR, LF or NUL) in HeaderInfo.LocalMailAddress"},
    {"CrInReferer",
     [](TVelHTTP& H, const std::string& U) {
       H.HeaderInfo.Referer = "r\r";
       H.Get(U);
     },
     "Invalid character (CR, LF or NUL) in HeaderInfo.Referer"},
    {"LfInUserId",
     [](TVelHTTP& H, const std::string& U) {
       H.HeaderInfo.UserId = "u\n";
       H.HeaderInfo.Password = "p";
       H.Get(U);
     },
     "Invalid character (CR, LF or NUL) in HeaderInfo.UserId"},
    {"LfInPassword",
     [](TVelHTTP& H, const std::string& U) {
       H.HeaderInfo.Password = "p\n";
       H.Get(U);
     },
     "Invalid character (CR, LF or NUL) in HeaderInfo.Password"},
    {"LfInCopyTarget", [](TVelHTTP& H, const std::string& U) { H.Copy(U, "/b\nX: 1"); },
     "Invalid character (CR, LF or NUL) in TargetURI"},
    {"CrInLinkValue", [](TVelHTTP& H, const std::string& U) { H.Link(U, "<b>\r"); },
     "Invalid character (CR, LF or NUL) in TargetURI"},
    {"MissingBodyFile",
     [](TVelHTTP& H, const std::string& U) {
       H.OutputFileMode = true;
       H.Put(U, "/nonexistent/orrery-body");
     },
     "Cannot open file \"/nonexistent/orrery-body\". No such file or directory"},
};

void PrintTo(const RefusedCase& C, std::ostream* Os) { *Os << C.Name; }

class RefusedRequest : public HttpTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequest, EndsBeforeAnyConnectionAndLeavesTheComponentUsable) {
  const RefusedCase& C = GetParam();
  auto& H = Make();
  H.OnConnect = [this](TObject*) { Log.push_back("Connect"); };
  EXPECT_EQ(ErrorOf([&] { C.Call(H, "http://127.0.0.1:1/"); }), C.Error);
  EXPECT_EQ(Log, Lines{});  // not even OnAboutToSend
  EXPECT_FALSE(H.Busy());
  H.OnConnect = nullptr;
  H.HeaderInfo.Cookie = H.HeaderInfo.LocalProgram = H.HeaderInfo.LocalMailAddress = "";
  H.HeaderInfo.Referer = H.HeaderInfo.UserId = H.HeaderInfo.Password = "";
  H.OutputFileMode = false;
  ExpectNormalRequest();
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedRequest, ::testing::ValuesIn(RefusedCases),
                         [](const auto& I) { return std::string(I.param.Name); });

// --- Re-entrant requests ---------------------------------------------------------------------

struct ReentryCase {
  const char* Name;
  std::function<void(TVelHTTP&, const std::function<void()>& Inner)> Hook;
};

const ReentryCase ReentryCases[] = {
    {"FromAboutToSend",
     [](TVelHTTP& H, const std::function<void()>& Inner) {
       H.OnAboutToSend = [Inner](TObject*) { Inner(); };
     }},
    {"FromPacketRecvd",
     [](TVelHTTP& H, const std::function<void()>& Inner) {
       H.OnPacketRecvd = [Inner](TObject*) { Inner(); };
     }},
    {"FromSuccess",
     [](TVelHTTP& H, const std::function<void()>& Inner) {
       H.OnSuccess = [Inner](CmdType) { Inner(); };
     }},
};

void PrintTo(const ReentryCase& C, std::ostream* Os) { *Os << C.Name; }

class ReentrantRequest : public HttpTest, public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(ReentrantRequest, IsRefusedAndTheRunningOneCompletes) {
  ScriptedHttpServer Server({Whole("HTTP/1.0 200 OK\r\n\r\nbody")});
  auto& H = Make();
  Lines Refusals;
  GetParam().Hook(H, [&] {
    EXPECT_TRUE(H.Busy());
    Refusals.push_back(ErrorOf([&] { H.Post("http://other.test/", "x"); }));
    Refusals.push_back(ErrorOf([&] { H.RunRequest(); }));
  });
  const std::string URL = At(Server.Port(), "/outer");
  H.Get(URL);
  EXPECT_EQ(Refusals, (Lines{"A request of this component is already running: wait until it "
                             "has ended",
                             "A request of this component is already running: wait until it "
                             "has ended"}));
  EXPECT_EQ(H.ReplyNumber, 200);
  EXPECT_EQ(H.Body, "body");
  EXPECT_EQ(H.URL, URL);
  EXPECT_EQ(H.CurrentCmd, hcGet);
  EXPECT_EQ(H.SendData, "");
  EXPECT_EQ(Server.Requests().size(), 1u);
  EXPECT_FALSE(H.Busy());
}

INSTANTIATE_TEST_SUITE_P(Handlers, ReentrantRequest, ::testing::ValuesIn(ReentryCases),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
