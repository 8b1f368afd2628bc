// The HTTP component's side of a reply: status line, header lines, body, result events and
// redirections, each scripted reply fed whole and split at every byte.
#include <functional>

#include "tests/http/HttpFixture.h"

using testsupport::ReplyScript;
using testsupport::ScriptedHttpServer;
using testsupport::Whole;

namespace {

std::string FirstLine(const std::string& Request) { return Request.substr(0, Request.find('\r')); }

Lines FirstLines(const Lines& Requests) {
  Lines Out;
  for (const auto& R : Requests) Out.push_back(FirstLine(R));
  return Out;
}

bool HasLine(const std::string& Request, const std::string& Line) {
  return Request.find("\r\n" + Line + "\r\n") != std::string::npos;
}

// A literal with its NUL bytes.
template <std::size_t N>
std::string Bytes(const char (&Text)[N]) {
  return std::string(Text, N - 1);
}

const Lines Succeeded = {"AboutToSend", "Success 0", "Transaction Completed"};

// What a case checks beyond the common fields: the component, the requests the main and
// the second server received, and the scratch directory.
using ExtraCheck =
    std::function<void(TVelHTTP&, const Lines& Main, const Lines& Other, const std::string& Dir)>;

struct ReplyCase {
  const char* Name;
  std::string Path;    // requested on the main server
  Lines Replies;       // main server, one per connection; the first one is split
  Lines OtherReplies;  // the second server (named other.test), "{Q}" is its port
  Lines Expected;      // events
  int Reply;           // ReplyNumber
  std::string Header;  // "{Q}" is the second server's port
  std::string Body;
  std::int64_t Total;      // BytesTotal
  std::string Cookie;      // CookieIn
  Lines MainFirstLines;    // request lines the main server received
  Lines OtherFirstLines;   // ... and the second one
  std::string Error = "";  // the request's error, if any
  std::function<void(TVelHTTP&, const std::string& Dir)> Setup = nullptr;
  ExtraCheck Extra = nullptr;
  bool Hold = false;  // the main server keeps the connection of the first reply open
};

const ReplyCase ReplyCases[] = {
    {"StatusLineAndBody",
     "/s",
     {"HTTP/1.0 200 OK\r\nServer: t\r\n\r\nhello"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nServer: t\r\n\r\n",
     "hello",
     0,
     "",
     {"GET /s HTTP/1.0"},
     {}},
    {"StatusCodeRightBeforeLineEnd",
     "/",
     {"HTTP/1.0 201\r\n\r\n"},
     {},
     Succeeded,
     201,
     "HTTP/1.0 201\r\n\r\n",
     "",
     0,
     "",
     {"GET / HTTP/1.0"},
     {}},
    {"StatusCodeTooLargeIsNoCode",
     "/",
     {"HTTP/1.0 32768 Big\r\n\r\nx"},
     {},
     {"AboutToSend", "Failure 0"},
     0,
     "HTTP/1.0 32768 Big\r\n\r\n",
     "x",
     0,
     "",
     {"GET / HTTP/1.0"},
     {}},
    {"StatusCodeNotANumber",
     "/",
     {"HTTP/1.0 2OO OK\r\n\r\n"},
     {},
     {"AboutToSend", "Failure 0"},
     0,
     "HTTP/1.0 2OO OK\r\n\r\n",
     "",
     0,
     "",
     {"GET / HTTP/1.0"},
     {}},
    {"NothingSentIsAnEmptyReply",
     "/",
     {""},
     {},
     {"AboutToSend"},
     0,
     "",
     "Default.htm",  // no body read
     0,
     "",
     {"GET / HTTP/1.0"},
     {},
     "Empty reply from server"},
    {"LfOnlyLineEnds",
     "/lf",
     {"HTTP/1.0 200 OK\nSet-Cookie: s=1\nContent-Length: 3\nX: y\n\nabc"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\nSet-Cookie: s=1\nContent-Length: 3\nX: y\n\n",
     "abc",
     3,
     "s=1",
     {"GET /lf HTTP/1.0"},
     {}},
    {"LowerCaseNamesKeepTheValuesCase",
     "/",
     {"HTTP/1.0 200 OK\r\nset-cookie: Sid=AbC; Path=/\r\ncontent-length: 5\r\n\r\nabcde"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nset-cookie: Sid=AbC; Path=/\r\ncontent-length: 5\r\n\r\n",
     "abcde",
     5,
     "Sid=AbC; Path=/",
     {"GET / HTTP/1.0"},
     {}},
    {"TwoBlanksInContentLength",
     "/",
     {"HTTP/1.0 200 OK\r\nContent-Length:  2\r\n\r\nok"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nContent-Length:  2\r\n\r\n",
     "ok",
     2,
     "",
     {"GET / HTTP/1.0"},
     {}},
    {"SeveralSetCookieLinesLeaveTheLast",
     "/",
     {"HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nLocation:/nospace\r\nSet-Cookie: b=2\r\n"
      "Set-Cookie: " +
      std::string(300, 'c') + "\r\n\r\n"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nLocation:/nospace\r\nSet-Cookie: b=2\r\nSet-Cookie: " +
         std::string(300, 'c') + "\r\n\r\n",
     "",
     0,
     std::string(300, 'c'),
     {"GET / HTTP/1.0"},
     {},
     "",
     nullptr,
     [](TVelHTTP& H, const Lines&, const Lines&, const std::string&) {
       EXPECT_EQ(H.Location, "/nospace");  // a name needs no blank after its colon
     }},
    // A name is the text before the colon, in any case; blanks around the value are not
    // part of it; a Content-Length that is not all digits counts as none.
    {"HeaderNamesEndAtTheirColon",
     "/",
     {"HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie : b=2\r\nSet-CookieX: c=3\r\n"
      "sEt-CoOkIe:d=4\r\nLocation:\t/tab\r\nLOCATION: /Up\r\nLocationx: /no\r\n"
      "Content-Length:9\r\ncOnTeNt-LeNgTh:   +42abc\r\nX-Content-Length: 7\r\n\r\nbody"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie : b=2\r\nSet-CookieX: c=3\r\n"
     "sEt-CoOkIe:d=4\r\nLocation:\t/tab\r\nLOCATION: /Up\r\nLocationx: /no\r\n"
     "Content-Length:9\r\ncOnTeNt-LeNgTh:   +42abc\r\nX-Content-Length: 7\r\n\r\n",
     "body",
     9,
     "d=4",
     {"GET / HTTP/1.0"},
     {},
     "",
     nullptr,
     [](TVelHTTP& H, const Lines&, const Lines&, const std::string&) {
       EXPECT_EQ(H.Location, "/Up");
     }},
    // A later line of a name replaces the earlier value, even with an empty one; an unusable
    // length is no length and leaves the earlier one.
    {"LaterEmptyValuesReplaceEarlierOnesUnusableLengthsDoNot",
     "/",
     {"HTTP/1.0 200 OK\r\nContent-Length: 7\r\nSet-Cookie: a=1\r\n"
      "Content-Length: 1234567890123456789\r\nSet-Cookie: \r\nLocation: \r\n\r\n"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nContent-Length: 7\r\nSet-Cookie: a=1\r\n"
     "Content-Length: 1234567890123456789\r\nSet-Cookie: \r\nLocation: \r\n\r\n",
     "",
     7,
     "",
     {"GET / HTTP/1.0"},
     {},
     "",
     [](TVelHTTP& H, const std::string&) { H.Location = "/before"; },
     [](TVelHTTP& H, const Lines&, const Lines&, const std::string&) {
       EXPECT_EQ(H.Location, "");
     }},
    // The connection ends right after a name, with no line end: the unfinished line is
    // lost and the values of the earlier lines stand.
    {"EndsRightAfterSetCookieName",
     "/",
     {"HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie:"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\n",
     "",
     0,
     "a=1",
     {"GET / HTTP/1.0"},
     {}},
    {"EndsRightAfterContentLengthName",
     "/",
     {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length:"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n",
     "",
     5,
     "",
     {"GET / HTTP/1.0"},
     {}},
    // The Location of an earlier reply is never followed: this 302 has none of its own.
    {"EndsRightAfterLocationName",
     "/old",
     {"HTTP/1.0 302 Found\r\nLocation:"},
     {},
     {"AboutToSend", "Redirect"},
     302,
     "HTTP/1.0 302 Found\r\n",
     "",
     0,
     "",
     {"GET /old HTTP/1.0"},
     {},
     "",
     [](TVelHTTP& H, const std::string&) { H.Location = "/kept"; }},
    {"Unauthorized",
     "/secret",
     {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\nno"},
     {},
     {"AboutToSend", "Failure 0", "AuthenticationNeeded"},
     401,
     "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n",
     "no",
     0,
     "",
     {"GET /secret HTTP/1.0"},
     {}},
    {"NotFound",
     "/missing",
     {"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"},
     {},
     {"AboutToSend", "Failure 0"},
     404,
     "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\n",
     "not found",
     9,
     "",
     {"GET /missing HTTP/1.0"},
     {}},
    {"MovedAndHandled",
     "/old",
     {"HTTP/1.0 301 Moved\r\nLocation: /new\r\n\r\nmoved"},
     {},
     {"AboutToSend", "Redirect"},
     301,
     "HTTP/1.0 301 Moved\r\nLocation: /new\r\n\r\n",
     "moved",
     0,
     "",
     {"GET /old HTTP/1.0"},
     {}},
    {"MovedWithoutLocationEndsTheRequest",
     "/old",
     {"HTTP/1.0 301 Moved\r\n\r\nmoved"},
     {},
     {"AboutToSend", "Redirect"},
     301,
     "HTTP/1.0 301 Moved\r\n\r\n",
     "moved",
     0,
     "",
     {"GET /old HTTP/1.0"},
     {}},
    {"FoundOnAnotherHost",
     "/start",
     {"HTTP/1.0 302 Found\r\nSet-Cookie: k=v\r\nLocation: http://other.test:{Q}/there\r\n\r\n"},
     {"HTTP/1.0 200 OK\r\n\r\nthere"},
     {"AboutToSend", "Redirect", "AboutToSend", "Success 0", "Transaction Completed"},
     200,
     "HTTP/1.0 200 OK\r\n\r\n",
     "there",
     0,
     "",
     {"GET /start HTTP/1.0"},
     {"GET /there HTTP/1.0"},
     "",
     [](TVelHTTP& H, const std::string&) {
       H.HeaderInfo.UserId = "Aladdin";
       H.HeaderInfo.Password = "open sesame";
     },
     [](TVelHTTP& H, const Lines& Main, const Lines& Other, const std::string&) {
       const std::string Auth = "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==";
       EXPECT_TRUE(HasLine(Main.at(0), Auth));
       EXPECT_FALSE(HasLine(Other.at(0), Auth)) << Other.at(0);
       EXPECT_TRUE(HasLine(Other.at(0), "Host: other.test:" + std::to_string(H.Port)));
       // The cookie is the first server's: another host gets none, HeaderInfo keeps its copy.
       EXPECT_EQ(Other.at(0).find("Cookie"), std::string::npos) << Other.at(0);
       EXPECT_EQ(H.HeaderInfo.Cookie, "k=v");
       EXPECT_EQ(H.HeaderInfo.UserId, "Aladdin");
       EXPECT_EQ(H.Host, "other.test");
     }},
    {"OtherPortOfTheSameHostGetsNoCredentials",
     "/start",
     {"HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:{Q}/" + std::string(300, 'L') + "\r\n\r\n"},
     {"HTTP/1.0 200 OK\r\n\r\n"},
     {"AboutToSend", "Redirect", "AboutToSend", "Success 0", "Transaction Completed"},
     200,
     "HTTP/1.0 200 OK\r\n\r\n",
     "",
     0,
     "",
     {"GET /start HTTP/1.0"},
     {"GET /" + std::string(300, 'L') + " HTTP/1.0"},
     "",
     [](TVelHTTP& H, const std::string&) {
       H.HeaderInfo.UserId = "u";
       H.HeaderInfo.Password = "p";
     },
     [](TVelHTTP& H, const Lines& Main, const Lines& Other, const std::string&) {
       EXPECT_TRUE(HasLine(Main.at(0), "Authorization: Basic dTpw"));
       EXPECT_EQ(Other.at(0).find("Authorization"), std::string::npos) << Other.at(0);
       EXPECT_EQ(H.HeaderInfo.Password, "p");
       // Never cut short.
       ASSERT_GT(H.Location.size(), 301u);
       EXPECT_EQ(H.Location.substr(H.Location.size() - 301), "/" + std::string(300, 'L'));
     }},
    // Resolved against the URL of the request that received it.
    {"RelativeLocationStaysOnTheServerAndPort",
     "/dir/page",
     {"HTTP/1.0 302 Found\r\nLocation: next.html\r\n\r\n",
      "HTTP/1.0 302 Found\r\nLocation: a.test/b\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"},
     {},
     {"AboutToSend", "Redirect", "AboutToSend", "Redirect", "AboutToSend", "Success 0",
      "Transaction Completed"},
     200,
     "HTTP/1.0 200 OK\r\n\r\n",
     "",
     0,
     "",
     {"GET /dir/page HTTP/1.0", "GET /dir/next.html HTTP/1.0", "GET /dir/a.test/b HTTP/1.0"},
     {},
     "",
     [](TVelHTTP& H, const std::string&) {
       H.HeaderInfo.UserId = "u";
       H.HeaderInfo.Password = "p";
     },
     [](TVelHTTP& H, const Lines& Main, const Lines&, const std::string&) {
       EXPECT_EQ(H.Host, "127.0.0.1");
       EXPECT_TRUE(HasLine(Main.at(2), "Authorization: Basic dTpw"));  // same server
     }},
    // 304 is no redirection: it ends the request after its OnRedirect.
    {"SeeOtherAndTemporaryRedirectFollowTheLocation",
     "/form",
     {"HTTP/1.0 303 See Other\r\nLocation: /seen\r\n\r\n",
      "HTTP/1.0 307 Temporary\r\nLocation: /kept\r\n\r\n", "HTTP/1.0 304 Not Modified\r\n\r\n"},
     {},
     {"AboutToSend", "Redirect", "AboutToSend", "Redirect", "AboutToSend", "Redirect"},
     304,
     "HTTP/1.0 304 Not Modified\r\n\r\n",
     "",
     0,
     "",
     {"GET /form HTTP/1.0", "GET /seen HTTP/1.0", "GET /kept HTTP/1.0"},
     {}},
    {"RedirectToHttpsEndsAfterTheReply",
     "/",
     {"HTTP/1.0 302 Found\r\nLocation: https://secure.test/\r\n\r\nbye"},
     {},
     {"AboutToSend", "Redirect"},
     302,
     "HTTP/1.0 302 Found\r\nLocation: https://secure.test/\r\n\r\n",
     "bye",
     0,
     "",
     {"GET / HTTP/1.0"},
     {},
     "HTTP Secure Socket is not supported"},
    {"LocationWithACarriageReturnIsRefused",
     "/",
     {"HTTP/1.0 302 Found\r\nLocation: /a\rSet-Cookie: x=1\r\n\r\n"},
     {},
     {"AboutToSend", "Redirect"},
     302,
     "HTTP/1.0 302 Found\r\nLocation: /a\rSet-Cookie: x=1\r\n\r\n",
     "",
     0,
     "",
     {"GET / HTTP/1.0"},
     {},
     "Invalid character (CR, LF or NUL) in URL"},
    {"HeaderAndBodyFiles",
     "/files",
     {Bytes("HTTP/1.0 200 OK\r\nContent-Length: 4\nX: y\r\n\r\nab\0d")},
     {},
     Succeeded,
     200,
     "@h.txt",
     "@b.htm",
     4,
     "",
     {"GET /files HTTP/1.0"},
     {},
     "",
     [](TVelHTTP& H, const std::string& Dir) {
       H.InputFileMode = H.OutputFileMode = true;
       H.Header = Dir + "/h.txt";
       H.Body = Dir + "/b.htm";
     },
     [](TVelHTTP&, const Lines&, const Lines&, const std::string& Dir) {
       EXPECT_EQ(FileText(Dir + "/h.txt"), "HTTP/1.0 200 OK\r\nContent-Length: 4\nX: y\r\n\r\n");
       EXPECT_EQ(FileText(Dir + "/b.htm"), std::string("ab\0d", 4));
     }},
    {"ProxyKeepingTheConnectionStopsAtTheLength",
     "/p",
     {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n",
     "body",
     4,
     "",
     {"@proxy"},
     {},
     "",
     [](TVelHTTP& H, const std::string&) { H.Proxy = "127.0.0.1"; },
     nullptr,
     true},
    {"ProxyHeadStopsAfterTheHeader",
     "/p",
     {"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n"},
     {},
     {"AboutToSend", "Success 2", "Transaction Completed"},
     200,
     "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n",
     "",
     1000,
     "",
     {"@proxy"},
     {},
     "",
     [](TVelHTTP& H, const std::string&) {
       H.Proxy = "127.0.0.1";
       H.CurrentCmd = hcHead;  // asks the runner for Head instead of Get
     },
     nullptr,
     true},
    // Interim replies are skipped: their lines stay at the head of Header.
    {"ContinueThenTheReply",
     "/c",
     {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: 1\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
     {},
     Succeeded,
     200,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: 1\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n",
     "ok",
     2,
     "",
     {"GET /c HTTP/1.0"},
     {}},
    {"ProxyKeepingTheConnectionAfterContinue",
     "/p",
     {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nbody"},
     {},
     Succeeded,
     200,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\n",
     "body",
     4,
     "",
     {"@proxy"},
     {},
     "",
     [](TVelHTTP& H, const std::string&) { H.Proxy = "127.0.0.1"; },
     nullptr,
     true},
    {"ProxyWithoutLengthReadsToTheClose",
     "/p",
     {"HTTP/1.0 200 OK\r\n\r\nall of it"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\n\r\n",
     "all of it",
     0,
     "",
     {"@proxy"},
     {},
     "",
     [](TVelHTTP& H, const std::string&) { H.Proxy = "127.0.0.1"; }},
    // A server's length is only a hint for the room the body gets: an absurd one reserves
    // nothing absurd, and a body shorter or longer than announced is kept as it came.
    {"AbsurdLengthKeepsTheShortBody",
     "/",
     {"HTTP/1.0 200 OK\r\nContent-Length: 999999999999999999\r\n\r\nshort"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nContent-Length: 999999999999999999\r\n\r\n",
     "short",
     999999999999999999,
     "",
     {"GET / HTTP/1.0"},
     {}},
    {"LengthLargerThanTheBody",
     "/",
     {"HTTP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\nonly this"},
     {},
     Succeeded,
     200,
     "HTTP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n",
     "only this",
     70000,
     "",
     {"GET / HTTP/1.0"},
     {}},
};

void PrintTo(const ReplyCase& C, std::ostream* Os) { *Os << C.Name; }

class ScriptedReply : public HttpTest, public ::testing::WithParamInterface<ReplyCase> {
 protected:
  // One exchange with the first reply cut at SplitAt (0: sent whole).
  void Run(const ReplyCase& C, std::size_t SplitAt) {
    TempDir Dir;
    std::vector<ReplyScript> OtherScripts;
    for (const auto& R : C.OtherReplies) OtherScripts.push_back(Whole(R));
    ScriptedHttpServer Other(OtherScripts);
    const std::string Q = std::to_string(Other.Port());
    std::vector<ReplyScript> Scripts;
    for (const auto& R : C.Replies) Scripts.push_back(Whole(Replaced(R, "{Q}", Q)));
    const std::string First = Scripts[0].Parts[0];
    if (SplitAt > 0) Scripts[0].Parts = {First.substr(0, SplitAt), First.substr(SplitAt)};
    Scripts[0].Hold = C.Hold;
    ScriptedHttpServer Server(Scripts, Watch);

    auto& H = Make();
    HandleRedirect = std::string(C.Name) == "MovedAndHandled";
    const CmdType Cmd = H.CurrentCmd;
    if (C.Setup) C.Setup(H, Dir.Path);
    const bool Head = H.CurrentCmd == hcHead;
    H.CurrentCmd = Cmd;
    if (!H.Proxy.empty()) H.ProxyPort = Server.Port();
    const std::string URL = At(Server.Port(), C.Path);
    EXPECT_EQ(ErrorOf([&] { Head ? H.Head(URL) : H.Get(URL); }), C.Error);
    EXPECT_EQ(Log, C.Expected);
    EXPECT_EQ(H.ReplyNumber, C.Reply);
    const auto Named = [&](const std::string& S) {
      return S.rfind('@', 0) == 0 ? Dir.Path + "/" + S.substr(1) : Replaced(S, "{Q}", Q);
    };
    EXPECT_EQ(H.Header, Named(C.Header));
    EXPECT_EQ(H.Body, Named(C.Body));
    EXPECT_EQ(H.BytesTotal, C.Total);
    EXPECT_EQ(H.CookieIn(), C.Cookie);
    EXPECT_FALSE(H.Connected);
    EXPECT_FALSE(H.Busy());
    const Lines Main = Server.Requests();
    if (C.MainFirstLines == Lines{"@proxy"})
      EXPECT_EQ(FirstLines(Main), Lines{(Head ? "HEAD " : "GET ") + URL + " HTTP/1.0"});
    else
      EXPECT_EQ(FirstLines(Main), C.MainFirstLines);
    const Lines OtherRequests = Other.Requests();
    EXPECT_EQ(FirstLines(OtherRequests), C.OtherFirstLines);
    if (C.Extra) C.Extra(H, Main, OtherRequests, Dir.Path);
  }
};

TEST_P(ScriptedReply, FedWhole) { Run(GetParam(), 0); }

TEST_P(ScriptedReply, SplitAtEveryByte) {
  const ReplyCase& C = GetParam();
  const std::size_t Length = C.Replies[0].size();
  for (std::size_t At = 1; At < Length; ++At) {
    SCOPED_TRACE("split at byte " + std::to_string(At));
    Run(C, At);
    if (HasFailure()) break;
  }
  EXPECT_EQ(Watch->Missed(), 0) << "the client stopped reading before the reply's end";
}

INSTANTIATE_TEST_SUITE_P(Replies, ScriptedReply, ::testing::ValuesIn(ReplyCases),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
