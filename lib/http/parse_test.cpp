/*
 * Runs literal inputs through the HTTP parsers and the request, form and file-serving code built
 * on them, and compares the results with exact values. The parser tests work from tables in which
 * accepted forms stand beside near-identical refused ones, so loosening or tightening a rule shows
 * up as one named row. Later tests go through Request, which brings headers, cookies, query and
 * body decoding together, and through RecordingWriter, which keeps a response for inspection.
 * multipartBody builds the upload that is parsed once from a string and once from a temporary
 * file. Each test builds its own objects, so their order does not matter.
 */
#include "http/parse.h"

#include <gtest/gtest.h>

#include "http/body.h"
#include "http/files.h"
#include "http/http.h"

namespace orvanta::http {
namespace {

// Each row goes through FindHeadEnd first and ParseRequestHead second, as the parser expects a
// complete head. Refused rows must have a findable end too: locating the end and judging the
// content are separate steps, and a malformed head still has to be delimited before it can be
// refused.
TEST(RequestHead, AcceptsAndRefuses) {
    struct Case {
        std::string head;
        bool ok;
        // The defaults describe an HTTP/1.1 request without a body, so a row names framing only
        // where it differs. For refused rows these three fields are not looked at.
        bool chunked = false;
        uint64_t length = 0;
        bool keepAlive = true;
    };
    // Keep-alive follows the version unless Connection says otherwise: 1.1 stays open until a
    // "close" token appears in the list, in whatever case, while 1.0 closes unless it asks for
    // keep-alive. Host is required for 1.1 but not for 1.0. Repeated Content-Length fields pass
    // only when they agree (5 and 5, not 5 and 6), and 99999999999999999999 is refused because it
    // exceeds the 64-bit maximum of 18446744073709551615.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
        {"GET / HTTP/1.1\nHost: a\n\n", true},            // bare line feeds
        {"\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", true},  // stray CRLF before the request line
        {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 12\r\n\r\n", true, false, 12},
        {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", true, false, 5},
        {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n", true, true},
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, Close\r\n\r\n", true, false, 0, false},
        {"GET / HTTP/1.0\r\n\r\n", true, false, 0, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, false, 0, true},
        {"GET / HTTP/1.1\r\n\r\n", false},                        // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", false},  // two Hosts
        {"GET / HTTP/1.1\r\nHost: desk.example.org:8443\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: 192.168.1.10\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: [::1]:8484\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", true},  // empty: the target names no authority
        {"GET / HTTP/1.1\r\nHost: evil.example/foo?\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: user@evil.example\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: evil.example#x\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: \"evil\".example\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a:99999\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a:\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: " + std::string(8000, 'a') + "\r\n\r\n", false},
        {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", false},
        {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", false},  // double space
        {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", false},
        {"GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", false},  // space before colon
        {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x00b\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", false},
        // Line ends: all CR LF or all bare LF; a mix or a bare CR would let a
        // front proxy see other header lines (and another body length).
        {"GET / HTTP/1.1\r\nHost: a\r\nDummy: x\nContent-Length: 33\r\n\r\n", false},
        {"GET / HTTP/1.1\nHost: a\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a\n\n", false},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: y\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a\r\nDummy: x\rContent-Length: 33\r\n\r\n", false},
        {"GET / HTTP/1.1\rHost: a\r\n\r\n", false},
        {"GET / HTTP/1.1\nHost: a\nX: a\rb\n\n", false},
        {"\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        // Adds the head to any failure message inside the loop, since the line of the assertion
        // alone would not tell which row failed.
        SCOPED_TRACE(c.head);
        std::string_view text(c.head.data(), c.head.size());
        auto end = FindHeadEnd(text);
        // An ASSERT leaves the whole test, so later rows do not run after it fails. That is needed
        // here because the next line dereferences the optional.
        ASSERT_TRUE(end.has_value());
        // The end must be the full length even for rows that begin with a line break: an empty
        // line before the request line does not count as the end of the head.
        EXPECT_EQ(*end, text.size());
        auto h = ParseRequestHead(text);
        ASSERT_EQ(h.has_value(), c.ok) << (h ? "" : h.error().tekst());
        if (!h) continue;
        EXPECT_EQ(h->chunked, c.chunked);
        EXPECT_EQ(h->contentLength, c.length);
        EXPECT_EQ(h->keepAlive, c.keepAlive);
    }
    // The last header line is complete, but the empty line after it has not arrived, so a reader
    // has to wait for more bytes.
    EXPECT_FALSE(FindHeadEnd("GET / HTTP/1.1\r\nHost: a\r\n"));
}

// Header names match with ASCII letters folded only: bytes that differ in bit 0x20 but are
// no letters ("@" and "`", "[" and "{") are other names, and so is a non-ASCII byte.
TEST(Headers, NamesMatchWithAsciiLettersFolded) {
    Headers h;
    h.Add("Content-Type", "text/html");
    h.Add("X-A@", "at");
    h.Add("X-\xC9", "e-acute");
    struct Case {
        std::string_view naam;
        std::string_view waarde;
    };
    // An empty expected value means no match, as Get gives an empty value for an absent name.
    // "Content-Typ" guards against comparing only a prefix. 0xC9 and 0xE9 differ just in bit 0x20,
    // so folding by that bit alone would wrongly join them.
    const Case cases[] = {
        {"content-type", "text/html"},
        {"CONTENT-TYPE", "text/html"},
        {"Content-Typ", ""},
        {"x-a@", "at"},
        {"X-A`", ""},
        {"X-\xE9", ""},
        {"x-\xC9", "e-acute"},
    };
    for (const Case& c : cases) EXPECT_EQ(h.Get(c.naam), c.waarde) << c.naam;
    // Set finds the existing field under another casing and replaces its value; a second field
    // under the new spelling would make GetAll return two values.
    h.Set("content-TYPE", "text/plain");
    EXPECT_EQ(h.GetAll("Content-Type"), std::vector<std::string_view>{"text/plain"});
}

TEST(RequestTarget, SplitsPathAndQuery) {
    // The path keeps its %20, because decoding before splitting into segments would turn an
    // encoded slash into a separator. The fragment is dropped and does not end up in the query.
    auto t = SplitRequestTarget("/a%20b/c?x=1&y=2#frag").value();
    EXPECT_EQ(t.rawPath, "/a%20b/c");
    EXPECT_EQ(t.rawQuery, "x=1&y=2");
    // The absolute form loses its scheme and authority. With nothing after the host, the path
    // becomes "/", so callers still get a path that starts with a slash.
    EXPECT_EQ(SplitRequestTarget("http://host:80/p?q").value().rawPath, "/p");
    EXPECT_EQ(SplitRequestTarget("http://host").value().rawPath, "/");
    EXPECT_FALSE(SplitRequestTarget("*"));
    EXPECT_FALSE(SplitRequestTarget("p/q"));
}

TEST(QueryAndCookies, DecodeAsBrowsersSend) {
    // Covers a repeated name, "+" as a space, an escape, an empty value, a name without "=", and a
    // bad escape. The pair with %zz is left out while its neighbours survive, so one broken pair
    // does not cost the whole query.
    Values q = ParseQuery("a=1&b=x+y%21&a=2&leeg=&alleen&bad=%zz&;x=1");
    EXPECT_EQ(q.GetAll("a"), (std::vector<std::string_view>{"1", "2"}));
    EXPECT_EQ(q.Get("b"), "x y!");
    EXPECT_TRUE(q.Has("leeg"));
    EXPECT_TRUE(q.Has("alleen"));
    EXPECT_FALSE(q.Has("bad"));
    // Compares the ordered pairs, not the text: Encode may spell a value differently from the
    // input as long as parsing it again gives the same names and values.
    EXPECT_EQ(ParseQuery(q.Encode()).Pairs(), q.Pairs());

    auto r = Request::Make("GET", "/").value();
    // With a duplicate cookie name the first value wins, and quotes around a value are removed.
    // The second Cookie header is searched as well, although headers.Get returns just the first
    // one.
    r.headers.Add("Cookie", "or_sessie=eerste; ander=\"q\"; or_sessie=tweede");
    r.headers.Add("Cookie", "laat=1");
    EXPECT_EQ(r.Cookie("or_sessie"), "eerste");
    EXPECT_EQ(r.Cookie("ander"), "q");
    EXPECT_EQ(r.Cookie("laat"), "1");
    EXPECT_FALSE(r.Cookie("geen"));
    EXPECT_EQ(r.headers.Get("cOOkie"), "or_sessie=eerste; ander=\"q\"; or_sessie=tweede");
}

TEST(Chunked, DecodesInAnySplitAndRefusesGarbage) {
    // Sizes are hexadecimal: E is 14, the length of " in", two CR LF pairs and "chunks." (3 + 4 +
    // 7). The CR LF pairs inside that chunk are data, so the decoder must count bytes and not look
    // for line ends there.
    const std::string wire = "4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\nNEXT";
    // Fed one byte at a time and all at once, the result is the same.
    for (size_t step : {size_t(1), size_t(3), wire.size()}) {
        ChunkedDecoder d;
        std::string out;
        size_t pos = 0;
        while (!d.Done() && pos < wire.size()) {
            // Feed may take fewer bytes than offered, so the position moves by its result and not
            // by the step. One decoder serves the whole loop, since a size line or a CR LF pair
            // can be cut between two calls and the state has to carry over.
            auto n = d.Feed(std::string_view(wire).substr(pos, step), [&](std::string_view s) { out += s; });
            ASSERT_TRUE(n.has_value());
            pos += *n;
        }
        EXPECT_TRUE(d.Done());
        EXPECT_EQ(out, "Wikipedia in\r\n\r\nchunks.");
        // Bytes after the final empty line belong to the next message on the connection, so the
        // decoder must leave them unconsumed even when they came in the same call.
        EXPECT_EQ(wire.substr(pos), "NEXT");
    }
    // Framing that a front proxy could read otherwise, beside the accepted form.
    struct Case {
        std::string wire;
        bool ok;
    };
    // The last rows cover a size that is no hex digit, data running past its chunk size, a size
    // line without digits, and a size with more hex digits than the 16 that fit in 64 bits.
    const std::vector<Case> cases = {
        {"4\r\nWiki\r\n0\r\n\r\n", true},
        {"4;a=b\r\nWiki\r\n0\r\nT: x\r\n\r\n", true},
        {"4\nWiki\r\n0\r\n\r\n", false},          // size line ends in a bare LF
        {"4\r\nWiki\n0\r\n\r\n", false},          // chunk end without CR
        {"4\r\nWiki\r0\r\n\r\n", false},          // chunk end without LF
        {"4\r\nWiki\r\n0\n\r\n", false},          // last size line ends in a bare LF
        {"4\r\nWiki\r\n0\r\n\n", false},          // bare LF ends the trailer
        {"4\r\nWiki\r\n0\r\nT: x\n\r\n", false},  // bare LF in a trailer line
        {"4;a\nb\r\nWiki\r\n0\r\n\r\n", false},   // bare LF in an extension
        {"4;a\rb\r\nWiki\r\n0\r\n\r\n", false},   // bare CR in an extension
        {"4\r\r\nWiki\r\n0\r\n\r\n", false},
        {"x\r\n", false},
        {"4\r\nWikiXX", false},
        {"\r\n", false},
        {"FFFFFFFFFFFFFFFFFF\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        ChunkedDecoder d;
        size_t pos = 0;
        bool failed = false;
        while (!d.Done() && pos < c.wire.size()) {
            auto n = d.Feed(std::string_view(c.wire).substr(pos), [](std::string_view) {});
            if (!n) {
                failed = true;
                break;
            }
            pos += *n;
        }
        // Input that runs out before the end of the message counts as refused as well, so an
        // accepted row needs both no error and Done().
        EXPECT_EQ(!failed && d.Done(), c.ok);
    }
}

// Builds three parts: a text field, a file and an empty field. The CR LF before each delimiter
// belongs to the delimiter and not to the content, which is why the last part has length zero. The
// preamble has to be skipped, and the file name holds escaped quotes.
std::string multipartBody(const std::string& fileContent) {
    return "preamble\r\n--XyZ\r\n"
           "Content-Disposition: form-data; name=\"onderwerp\"\r\n\r\n"
           "Printer kapot\r\n"
           "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"bijlage\"; filename=\"scan \\\"1\\\".pdf\"\r\n"
           "Content-Type: application/pdf\r\n\r\n" +
           fileContent +
           "\r\n--XyZ\r\n"
           "Content-Disposition: form-data; name=\"leeg\"\r\n\r\n"
           "\r\n--XyZ--\r\n";
}

TEST(Multipart, FindsFieldsAndFileRanges) {
    // The file holds text that resembles the delimiter but is not one.
    std::string file = std::string(100000, 'a') + "\r\n--XyZa\r\n--XY" + std::string(70000, 'b');
    // The file is 170,014 bytes long. "--XyZa" starts with the entire delimiter, so the parser
    // must also check what follows it; "--XY" differs only in case, so the boundary has to be
    // compared exactly.
    std::string body = multipartBody(file);
    // StringSource holds a view, not a copy, so body must outlive it and stay unchanged. The part
    // offsets below index into this same string.
    StringSource src(body);
    auto parts = ParseMultipart(src, "XyZ").value();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "onderwerp");
    EXPECT_FALSE(parts[0].fileName);
    EXPECT_EQ(body.substr(parts[0].offset, parts[0].length), "Printer kapot");
    EXPECT_EQ(parts[1].name, "bijlage");
    EXPECT_EQ(parts[1].fileName, "scan \"1\".pdf");
    EXPECT_EQ(parts[1].contentType, "application/pdf");
    EXPECT_EQ(parts[1].length, file.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole file twice.
    EXPECT_TRUE(body.compare(parts[1].offset, parts[1].length, file) == 0);
    EXPECT_EQ(parts[2].length, 0u);

    // In turn: no delimiter at all, a body cut at byte 150 within the second part's
    // Content-Disposition line, a header line without a colon, and text after the delimiter on its
    // own line.
    for (std::string bad : {std::string("no boundary at all"), multipartBody("x").substr(0, 150),
                            std::string("--XyZ\r\nContent-Disposition form-data\r\n\r\nx\r\n--XyZ--"),
                            std::string("--XyZ garbage\r\n")}) {
        StringSource s(bad);
        EXPECT_FALSE(ParseMultipart(s, "XyZ")) << bad;
    }
}

TEST(Form, ParsesUrlEncodedAndSpooledMultipart) {
    // "onderwerp" is in both the query and the body, and the body's value wins; "alleen" is only
    // in the query and is still found. The charset parameter must not stop the media type from
    // being recognised.
    auto r = Request::Make("POST", "/meld?onderwerp=uitquery&alleen=q", "onderwerp=Hallo+daar&x=%C3%A9").value();
    r.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(r.FormValue("onderwerp"), "Hallo daar");
    EXPECT_EQ(r.FormValue("x"), "\xC3\xA9");
    EXPECT_EQ(r.FormValue("alleen"), "q");

    // A multipart body in a temporary file, as the server spools large ones.
    std::string file(200000, 'z');
    auto spooled = BodyData::TempFile(::testing::TempDir()).value();
    ASSERT_TRUE(spooled->Append(multipartBody(file)));
    ASSERT_FALSE(spooled->InMemory());
    auto m = Request::Make("POST", "/upload").value();
    // The boundary is quoted here, so the quotes must come off before it is matched against the
    // body.
    m.headers.Set("Content-Type", "multipart/form-data; boundary=\"XyZ\"");
    m.SetBody(spooled, false);
    auto form = m.ParseForm().value();
    EXPECT_EQ(form->values.Get("onderwerp"), "Printer kapot");
    const FormFile* f = form->File("bijlage");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, file.size());
    // The reader covers only the file's own range of the spooled body. The 7,000-byte buffer does
    // not divide 200,000, so reading must also stop correctly on a partly filled buffer, without
    // running on into the next delimiter.
    BodyReader rd = f->Open();
    std::string got, buf(7000, '\0');
    while (size_t n = rd.Read(buf.data(), buf.size())) got.append(buf.data(), n);
    EXPECT_EQ(got, file);

    // A small field cap refuses, and a body over its cap refuses every read.
    auto capped = Request::Make("POST", "/upload").value();
    capped.headers.Set("Content-Type", "multipart/form-data; boundary=XyZ");
    // Uses the same spooled body again, so the earlier parse and read must not have used it up.
    // "Printer kapot" takes 13 bytes, more than the 5 allowed below.
    capped.SetBody(spooled, false);
    EXPECT_FALSE(capped.ParseForm(5));
    auto over = Request::Make("POST", "/x", "a=1").value();
    over.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    // The true flag marks the body as over its cap. The stored data is empty, so the errors below
    // must come from the flag and not from the length; otherwise the form would simply parse as
    // empty.
    over.SetBody(BodyData::Memory({}), true);
    auto err = over.ParseForm();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().tekst(), kBodyTooLargeText);
    EXPECT_FALSE(over.ReadBody(100));
}

TEST(Form, BytesThatAreNotUtf8AreReadAsWindows1252) {
    // The choice of encoding is made per value: %E9, %93 and %94 are not valid UTF-8 and are read
    // as Windows-1252, while %C3%A9 in the same body is valid and stays as it is. Deciding for the
    // body as a whole would garble one of the two.
    auto r = Request::Make("POST", "/meld?q=caf%E9", "onderwerp=Caf%E9+%93x%94&x=%C3%A9").value();
    r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    EXPECT_EQ(r.FormValue("onderwerp"), "Café “x”");
    EXPECT_EQ(r.FormValue("x"), "é");  // UTF-8 as it came
    EXPECT_EQ(r.query.Get("q"), "café");

    // Field values and file names are text and get converted; file content does not. The bytes
    // 0xFF 0xFE are invalid UTF-8, so any conversion of the content would change them.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"naam\"\r\n\r\nJos\xe9\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"bijlage\"; filename=\"r\xe9sum\xe9.txt\"\r\n\r\n"
        "\xff\xfe\r\n--XyZ--\r\n";
    auto m = Request::Make("POST", "/meld", body).value();
    m.headers.Set("Content-Type", "multipart/form-data; boundary=XyZ");
    auto form = m.ParseForm().value();
    EXPECT_EQ(form->values.Get("naam"), "José");
    ASSERT_NE(form->File("bijlage"), nullptr);
    EXPECT_EQ(form->File("bijlage")->fileName, "résumé.txt");
    EXPECT_EQ(form->File("bijlage")->ReadAll(10), "\xff\xfe");  // a file's bytes stay its own
}

TEST(ServeContent, RangesAndConditions) {
    std::string data = "0123456789";
    StringSource src(data);
    // Whole seconds, because HTTP dates carry no fraction; the formatted date then stands for
    // exactly this time in the conditional rows.
    auto modified = std::chrono::system_clock::from_time_t(1700000000);
    struct Case {
        std::string method;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string body;
        std::string contentRange;
    };
    const std::string lm = FormatHttpDate(modified);
    // Range ends are inclusive, so 2-4 is three bytes. A suffix of 3 gives the last three, and an
    // end past the data is cut to 9. A start at 10, just past the last byte, gives 416 with the
    // size in Content-Range. If-Range with the current date allows the partial answer; an older
    // date gives the whole content, so a client cannot join pieces of two versions.
    const std::vector<Case> cases = {
        {"GET", {}, 200, data, ""},
        {"HEAD", {}, 200, "", ""},
        {"GET", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
        {"GET", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
        {"GET", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
        {"GET", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
        {"GET", {{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
        {"GET", {{"Range", "bytes=5-2"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
        {"GET", {{"Range", "bytes=0-1,4-5"}}, 200, data, ""},  // several ranges: the whole content
        {"GET", {{"If-Modified-Since", lm}}, 304, "", ""},
        {"GET", {{"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200, data, ""},
        {"GET", {{"Range", "bytes=0-0"}, {"If-Range", lm}}, 206, "0", "bytes 0-0/10"},
        {"GET", {{"Range", "bytes=0-0"}, {"If-Range", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200, data, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + (c.headers.empty() ? "" : " " + c.headers[0].second));
        auto r = Request::Make(c.method, "/f").value();
        for (auto& [k, v] : c.headers) r.headers.Add(k, v);
        RecordingWriter w;
        ServeContent(w, r, src, "Rapport.PDF", modified);
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(w.body, c.body);
        EXPECT_EQ(w.headers.Get("Content-Range"), c.contentRange);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(w.headers.Get("Content-Type"), "application/pdf");
            EXPECT_EQ(w.headers.Get("Last-Modified"), lm);
            // A HEAD answer has an empty body but must still announce 10, so for status 200 the
            // expected length is the content's and not that of the recorded body.
            EXPECT_EQ(w.headers.Get("Content-Length"), std::to_string(c.status == 200 ? 10 : c.body.size()));
        }
    }
    // A type given by the caller is used as it stands.
    auto r = Request::Make("GET", "/f").value();
    RecordingWriter w;
    ServeContent(w, r, src, "pagina.html", modified, "application/octet-stream");
    EXPECT_EQ(w.headers.Get("Content-Type"), "application/octet-stream");
    // The extension is matched without regard to case, and a name without one falls back to the
    // generic binary type.
    EXPECT_EQ(ContentTypeFor("dir.v2/ICON.Png"), "image/png");
    EXPECT_EQ(ContentTypeFor("geen-extensie"), "application/octet-stream");

    RecordingWriter missing;
    // A path that exists but is a folder gets the same answer as a missing file, so the response
    // does not list or reveal it.
    ServeFile(missing, r, ::testing::TempDir());  // a folder
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");
}

TEST(HttpDate, RoundTripsAndReadsOldForms) {
    // One moment in the three date forms HTTP recipients accept. The second has a two-digit year,
    // where 94 must become 1994, and the third pads a one-digit day with a space and names no
    // zone, so it is read as GMT.
    auto t = std::chrono::system_clock::from_time_t(784111777);
    EXPECT_EQ(FormatHttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
    EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), t);
    EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), t);
    EXPECT_FALSE(ParseHttpDate("gisteren"));
}

}  // namespace
}  // namespace orvanta::http
