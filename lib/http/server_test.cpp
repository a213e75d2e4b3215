#include "http/server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "http/router.h"
#include "http/test_support.h"

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::RawClient;

// A server on 127.0.0.1 with a free port, stopped at the end of the test.
struct Running {
    Running(Handler h, ServerOptions o = {}) : server(std::move(h), std::move(o)) {
        port = server.Listen("127.0.0.1", 0).value();
    }
    Server server;
    uint16_t port = 0;
};

TEST(Server, KeepAliveHeadStreamingAndClientAddress) {
    Router router;
    ASSERT_TRUE(router.Handle("GET /hallo/{naam}", [](Request& r, ResponseWriter& w) {
        w.Header().Set("Content-Type", "text/plain");
        w.Write("dag " + std::string(r.PathValue("naam")) + " van " + r.clientAddress + (r.tls ? " tls" : ""));
    }));
    ASSERT_TRUE(router.Handle("GET /stroom", [](Request&, ResponseWriter& w) {
        w.Write("een,");
        w.Flush();
        w.Write("twee");
    }));
    ASSERT_TRUE(router.Handle("POST /echo", [](Request& r, ResponseWriter& w) {
        w.WriteHeader(201);
        w.WriteHeader(500);  // ignored: the first decision holds
        w.Write(r.ReadBody(1000).value());
    }));
    Running s([&](Request& r, ResponseWriter& w) { router.Serve(r, w); });

    RawClient c(s.port);
    ASSERT_TRUE(c.Connected());
    // Three requests on one connection, the second one chunked, the third HEAD.
    c.Send("GET /hallo/piet HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string a = c.ReadResponse();
    EXPECT_TRUE(a.starts_with("HTTP/1.1 200 OK\r\n")) << a;
    EXPECT_NE(a.find("Content-Length: 22\r\n"), std::string::npos) << a;
    EXPECT_EQ(BodyOf(a), "dag piet van 127.0.0.1");

    c.Send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    std::string b = c.ReadResponse();
    EXPECT_TRUE(b.starts_with("HTTP/1.1 201 Created\r\n")) << b;
    EXPECT_EQ(BodyOf(b), "abcde");

    c.ExpectHeadOnly(true);
    c.Send("HEAD /hallo/jan HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string h = c.ReadResponse();
    EXPECT_NE(h.find("Content-Length: 21\r\n"), std::string::npos) << h;
    EXPECT_EQ(BodyOf(h), "");
    c.ExpectHeadOnly(false);

    c.Send("GET /stroom HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string st = c.ReadResponse();
    EXPECT_NE(st.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << st;
    EXPECT_EQ(BodyOf(st), "4\r\neen,\r\n4\r\ntwee\r\n0\r\n\r\n");

    // Malformed input gets 400 and the connection closes.
    c.Send("GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n");
    EXPECT_TRUE(c.ReadResponse().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(c.ClosedByPeer());
}

// A middleware writer of the kind the error pages use: it captures plain-text
// errors to replace them, and lets everything else through, streams included.
class CapturingWriter : public ForwardingWriter {
  public:
    using ForwardingWriter::ForwardingWriter;
    void WriteHeader(int status) override {
        if (decided_) return;
        decided_ = true;
        std::string_view type = inner_.Header().Get("Content-Type");
        if (status >= 400 && (type.empty() || type.starts_with("text/plain"))) {
            captured_ = status;
            return;
        }
        inner_.WriteHeader(status);
    }
    bool Write(std::string_view data) override {
        if (!decided_) WriteHeader(200);
        if (captured_) {
            text_.append(data);
            return true;
        }
        return inner_.Write(data);
    }
    bool Flush() override { return captured_ ? true : inner_.Flush(); }
    int Status() const override { return captured_ ? captured_ : inner_.Status(); }
    // After the handler: a captured error becomes a page.
    void Finish() {
        if (!captured_) return;
        inner_.Header().Set("Content-Type", "text/html; charset=utf-8");
        inner_.Header().Del("X-Content-Type-Options");
        inner_.WriteHeader(captured_);
        inner_.Write("<p>" + text_.substr(0, text_.find_last_not_of('\n') + 1) + "</p>");
    }

  private:
    bool decided_ = false;
    int captured_ = 0;
    std::string text_;
};

TEST(Server, WrappersCaptureErrorsAndLetStreamsThrough) {
    Router router;
    ASSERT_TRUE(router.Handle("GET /stroom", [](Request&, ResponseWriter& w) {
        w.Header().Set("Content-Type", "text/event-stream");
        auto stream = w.StartStream();
        stream->Write("retry: 3000\n\n");
        stream->Close();
    }));
    Handler chain = [&](Request& r, ResponseWriter& w) {
        CapturingWriter cw(w);
        router.Serve(r, cw);
        cw.Finish();
    };
    Running s(chain);
    RawClient c(s.port);
    c.Send("GET /weg HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string page = c.ReadResponse();
    EXPECT_TRUE(page.starts_with("HTTP/1.1 404 Not Found\r\n")) << page;
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(page), "<p>404 page not found</p>");

    c.Send("GET /stroom HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string stream = c.ReadUntil("0\r\n\r\n");
    EXPECT_NE(stream.find("Content-Type: text/event-stream\r\n"), std::string::npos) << stream;
    EXPECT_NE(stream.find("retry: 3000\n\n"), std::string::npos);
    EXPECT_TRUE(c.ClosedByPeer());
}

// A body handed over whole travels beside the head and whatever was buffered
// before it; every byte must arrive in order, framed as the answer needs.
TEST(Server, BodiesHandedOverWholeArriveIntact) {
    auto muster = [](size_t n, char eerste) {
        std::string s(n, ' ');
        for (size_t i = 0; i < n; ++i) s[i] = char(eerste + i % 23);
        return s;
    };
    const std::string groot = muster(300 * 1024, 'a');
    const std::string reus = muster(3 * 1024 * 1024, 'A');  // over what is sent from memory
    auto hex = [](size_t n) {
        char b[24];
        return std::string(b, size_t(std::snprintf(b, sizeof b, "%zx", n)));
    };
    // Changes what goes through Write, as a writer that holds or edits the body does.
    class Bewerker : public ForwardingWriter {
      public:
        using ForwardingWriter::ForwardingWriter;
        bool Write(std::string_view data) override { return inner_.Write(std::string(data.substr(0, 5))); }
    };

    Router router;
    ASSERT_TRUE(router.Handle("GET /lengte", [&](Request&, ResponseWriter& w) {
        w.Header().Set("Content-Length", std::to_string(groot.size()));
        w.WriteOwned(groot);
    }));
    ASSERT_TRUE(router.Handle("GET /stroom", [&](Request&, ResponseWriter& w) {
        w.Write("kop;");
        w.WriteOwned(groot);
        w.Write(";staart");
    }));
    ASSERT_TRUE(router.Handle("GET /reus", [&](Request&, ResponseWriter& w) { w.WriteOwned(reus); }));
    ASSERT_TRUE(router.Handle("GET /klein", [](Request&, ResponseWriter& w) { w.WriteOwned("klein"); }));
    ASSERT_TRUE(router.Handle("GET /bewerkt", [&](Request&, ResponseWriter& w) {
        Bewerker b(w);
        b.WriteOwned(groot);
    }));
    Running s([&](Request& r, ResponseWriter& w) { router.Serve(r, w); });

    struct Geval {
        std::string pad;
        std::string body;
        std::string_view kop;
    } gevallen[] = {
        {"/lengte", groot, "Content-Length: 307200\r\n"},
        {"/stroom", "4\r\nkop;\r\n" + hex(groot.size()) + "\r\n" + groot + "\r\n7\r\n;staart\r\n0\r\n\r\n",
         "Transfer-Encoding: chunked\r\n"},
        {"/reus", reus, "Transfer-Encoding: chunked\r\n"},
        {"/klein", "klein", "Content-Length: 5\r\n"},
        {"/bewerkt", groot.substr(0, 5), "Content-Length: 5\r\n"},
    };
    // All on one connection, twice over, so that what one answer leaves behind shows in the next.
    RawClient c(s.port);
    ASSERT_TRUE(c.Connected());
    for (int ronde = 0; ronde < 2; ++ronde) {
        for (const Geval& g : gevallen) {
            c.Send("GET " + g.pad + " HTTP/1.1\r\nHost: x\r\n\r\n");
            std::string a = c.ReadResponse();
            EXPECT_NE(a.find(g.kop), std::string::npos) << g.pad << ": " << a.substr(0, 300);
            if (g.pad == "/reus") {
                // Chunked in pieces of the server's choosing: compare the bytes without the framing.
                std::string body = BodyOf(a), los;
                for (size_t at = 0;;) {
                    size_t eind = body.find("\r\n", at);
                    ASSERT_NE(eind, std::string::npos) << g.pad;
                    size_t n = std::stoul(body.substr(at, eind - at), nullptr, 16);
                    if (n == 0) break;
                    los += body.substr(eind + 2, n);
                    at = eind + 2 + n + 2;
                }
                EXPECT_TRUE(los == g.body) << g.pad << " differs, " << los.size() << " bytes";
            } else {
                EXPECT_TRUE(BodyOf(a) == g.body) << g.pad << " differs, " << BodyOf(a).size() << " bytes";
            }
        }
    }
    c.ExpectHeadOnly(true);
    c.Send("HEAD /lengte HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string h = c.ReadResponse();
    EXPECT_NE(h.find("Content-Length: 307200\r\n"), std::string::npos) << h;
    EXPECT_EQ(BodyOf(h), "");
}

// A request whose head came with the one before it, and whose body comes only
// after that one is answered: the read that watched the first request for a
// leaving client is still pending when the body arrives, and the body must still
// reach the second request (sent in both framings).
TEST(Server, BodyArrivingAfterAPipelinedHeadIsRead) {
    Router router;
    ASSERT_TRUE(router.Handle("GET /login", [](Request&, ResponseWriter& w) { w.Write("formulier"); }));
    ASSERT_TRUE(router.Handle(
        "POST /login", [](Request& r, ResponseWriter& w) { w.Write("kreeg " + r.ReadBody(1024).value_or("<fout>")); }));
    Running s([&](Request& r, ResponseWriter& w) { router.Serve(r, w); });

    struct Geval {
        std::string_view framing, body;
    } gevallen[] = {
        {"Content-Length: 11\r\n", "naam=an&x=1"},
        {"Transfer-Encoding: chunked\r\n", "7\r\nnaam=an\r\n4\r\n&x=1\r\n0\r\n\r\n"},
    };
    for (const Geval& g : gevallen) {
        RawClient c(s.port);
        ASSERT_TRUE(c.Connected());
        c.Send("GET /login HTTP/1.1\r\nHost: x\r\n\r\nPOST /login HTTP/1.1\r\nHost: x\r\n" + std::string(g.framing) +
               "\r\n");
        EXPECT_EQ(BodyOf(c.ReadResponse()), "formulier") << g.framing;
        c.Send(g.body);
        EXPECT_EQ(BodyOf(c.ReadResponse(3s)), "kreeg naam=an&x=1") << g.framing;
    }
}

// A body written whole and flushed goes out at the flush, while the handler
// still runs; without the flush it goes out when the handler returns.
TEST(Server, FlushSendsABodyWrittenWholeAtOnce) {
    const std::string groot(200 * 1024, 'g');
    std::promise<void> verder;
    auto wacht = verder.get_future().share();
    Running s([&](Request&, ResponseWriter& w) {
        w.Header().Set("Content-Length", std::to_string(groot.size()));
        w.WriteOwned(groot);
        w.Flush();
        wacht.wait_for(10s);
    });
    RawClient c(s.port);
    ASSERT_TRUE(c.Connected());
    c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string a = c.ReadResponse(3s);
    verder.set_value();
    EXPECT_TRUE(BodyOf(a) == groot) << BodyOf(a).size() << " bytes before the handler returned";
}

TEST(Server, BodyOverCapIsRefusedBeforeItIsRead) {
    std::atomic<int> capAsked{0};
    ServerOptions o;
    o.bodyCap = [&](const Request& r) -> uint64_t {
        ++capAsked;
        return r.path == "/groot" ? 1u << 30 : 1000;
    };
    Running s(
        [](Request& r, ResponseWriter& w) {
            auto body = r.ReadBody(1u << 20);
            if (!body) return Error(w, body.error().tekst(), 413);
            w.Write("gelezen " + std::to_string(body->size()));
        },
        o);

    // The head promises 50 MB; the client never sends a byte of it.
    RawClient c(s.port);
    c.Send("POST /klein HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n\r\n");
    std::string r = c.ReadResponse();
    EXPECT_TRUE(r.starts_with("HTTP/1.1 413 ")) << r;
    EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(r), std::string(kBodyTooLargeText) + "\n");
    EXPECT_TRUE(c.ClosedByPeer());

    // "Expect: 100-continue" gets no 100 for a body over its cap.
    RawClient e(s.port);
    e.Send("POST /klein HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_TRUE(e.ReadResponse().starts_with("HTTP/1.1 413 "));

    // A chunked body is counted as it arrives and cut at the cap.
    RawClient k(s.port);
    k.Send("POST /klein HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    k.Send("3E8\r\n" + std::string(1000, 'a') + "\r\n1\r\nb\r\n");
    std::string kr = k.ReadResponse();
    EXPECT_TRUE(kr.starts_with("HTTP/1.1 413 ")) << kr;
    EXPECT_TRUE(k.ClosedByPeer());

    // Under the cap the body is read, after a 100 Continue when asked.
    RawClient ok(s.port);
    ok.Send("POST /klein HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_TRUE(ok.ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 100 Continue\r\n\r\n"));
    ok.Send(std::string(1000, 'x'));
    ok.ReadUntil("gelezen 1000");
    EXPECT_NE(ok.Buffered().find("gelezen 1000"), std::string::npos);

    // A request without a body does not ask for a cap.
    int before = capAsked;
    RawClient g(s.port);
    g.Send("GET /klein HTTP/1.1\r\nHost: x\r\n\r\n");
    g.ReadResponse();
    EXPECT_EQ(capAsked, before);
}

TEST(Server, LargeUploadIsSpooledWithSmallMemory) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "http-spool-test";
    fs::create_directories(dir);
    ServerOptions o;
    o.tempDir = dir;
    o.defaultBodyCap = 400u << 20;
    o.anonSpoolPerClient = o.anonSpoolTotal = o.defaultBodyCap;
    std::promise<std::pair<uint64_t, uint64_t>> seen;  // size and checksum seen by the handler
    Running s(
        [&](Request& r, ResponseWriter& w) {
            BodyReader body = r.Body();
            std::string buf(1 << 16, '\0');
            uint64_t sum = 0, total = 0;
            while (size_t n = body.Read(buf.data(), buf.size())) {
                for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(buf[i]);
                total += n;
            }
            seen.set_value({total, sum});
            w.Write("ok");
        },
        o);

    constexpr uint64_t kSize = 300ull << 20;
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 7 % 251);
    uint64_t blockSum = 0;
    for (unsigned char ch : block) blockSum += ch;

    // Reset the peak so that VmHWM measures this upload only.
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = testing::ProcStatusKb("VmRSS:");
    RawClient c(s.port);
    c.Send("PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
    for (uint64_t sent = 0; sent < kSize; sent += block.size()) ASSERT_TRUE(c.Send(block));
    std::string r = c.ReadResponse(60s);
    long peak = testing::ProcStatusKb("VmHWM:");
    EXPECT_EQ(BodyOf(r), "ok");
    auto [total, sum] = seen.get_future().get();
    EXPECT_EQ(total, kSize);
    EXPECT_EQ(sum, blockSum * (kSize / block.size()));
    EXPECT_LT(peak - before, 40 * 1024) << "peak memory grew by " << (peak - before) << " kB";
    // The spooled body leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(Server, MultipartUploadWithFilePart) {
    std::string file(300000, '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = char(i % 256);
    std::promise<std::string> got;
    Running s([&](Request& r, ResponseWriter& w) {
        auto form = r.ParseForm();
        if (!form) return Error(w, form.error().tekst(), 400);
        const FormFile* f = (*form)->File("bestand");
        if (!f) return Error(w, "geen bestand", 400);
        std::string bytes(f->size, '\0');
        BodyReader rd = f->Open();
        rd.Read(bytes.data(), bytes.size());
        got.set_value(bytes);
        w.Write(std::string((*form)->values.Get("titel")) + "|" + f->fileName + "|" + f->contentType + "|" +
                std::to_string(f->size));
    });
    std::string body =
        "--grens\r\nContent-Disposition: form-data; name=\"titel\"\r\n\r\nMijn scan\r\n"
        "--grens\r\nContent-Disposition: form-data; name=\"bestand\"; filename=\"scan.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        file + "\r\n--grens--\r\n";
    RawClient c(s.port);
    c.Send(
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=grens\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(BodyOf(c.ReadResponse()), "Mijn scan|scan.bin|application/octet-stream|300000");
    EXPECT_TRUE(got.get_future().get() == file);
}

TEST(Server, EventStreamHoldsNoHandlerThreadAndSeesTheClientGo) {
    ServerOptions o;
    o.handlerThreads = 1;  // a held thread would block every other request
    std::promise<std::shared_ptr<EventStream>> opened;
    std::promise<void> gone;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onGone;
    Router router;
    ASSERT_TRUE(router.Handle("GET /events", [&](Request&, ResponseWriter& w) {
        w.Header().Set("Content-Type", "text/event-stream");
        w.Header().Set("Cache-Control", "no-cache");
        auto stream = w.StartStream();
        stream->Write("retry: 3000\n\n");
        stream->KeepAlive(50ms, ": ping\n\n");
        onGone = std::make_unique<std::stop_callback<std::function<void()>>>(
            stream->StopToken(), std::function<void()>([&] { gone.set_value(); }));
        opened.set_value(stream);
    }));
    ASSERT_TRUE(router.Handle("GET /pagina", [](Request&, ResponseWriter& w) { w.Write("pagina"); }));
    Running s([&](Request& r, ResponseWriter& w) { router.Serve(r, w); }, o);

    RawClient es(s.port);
    es.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(es.ReadUntil("retry: 3000").find("Content-Type: text/event-stream"), std::string::npos);
    auto stream = opened.get_future().get();

    RawClient page(s.port);
    page.Send("GET /pagina HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(BodyOf(page.ReadResponse()), "pagina");

    // Another thread writes to the stream after its handler returned.
    std::thread([&] { stream->Write("event: ververs\ndata: 1\n\n"); }).join();
    EXPECT_NE(es.ReadUntil("event: ververs").find("event: ververs\ndata: 1\n\n"), std::string::npos);
    EXPECT_NE(es.ReadUntil(": ping").find(": ping\n\n"), std::string::npos);

    es.Close();
    EXPECT_EQ(gone.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(stream->StopToken().stop_requested());
    EXPECT_FALSE(stream->Write("te laat"));
}

// A lane of test requests: "GET /traag" waits until released or stopped, in lane
// 1 under the client named by the header "Wie"; "GET /pagina" answers at once.
struct TraagBaan {
    explicit TraagBaan(LaneOptions lane) {
        o.handlerThreads = 1;
        o.lanes = {lane};
        o.place = [this](Request& r) {
            auto f = router.Find(r.method, r.rawPath, r.rawQuery);
            return Placement{f.lane, std::string(r.headers.Get("Wie"))};
        };
        o.noRoom = [](Request&, ResponseWriter& w) { Error(w, "te druk", 503); };
        EXPECT_TRUE(router.Handle(
            "GET /traag",
            [this](Request& r, ResponseWriter& w) {
                ++begonnen;
                std::unique_lock lock(mu);
                cv.wait(lock, r.StopToken(), [&] { return los; });
                w.Write("traag");
            },
            1));
        EXPECT_TRUE(router.Handle("GET /pagina", [](Request&, ResponseWriter& w) { w.Write("pagina"); }));
    }
    std::unique_ptr<RawClient> vraag(uint16_t port, std::string_view wie) {
        auto c = std::make_unique<RawClient>(port);
        c->Send("GET /traag HTTP/1.1\r\nHost: x\r\nWie: " + std::string(wie) + "\r\n\r\n");
        return c;
    }
    void wachtTot(const std::function<bool()>& klaar) {
        for (auto tot = std::chrono::steady_clock::now() + 5s; !klaar() && std::chrono::steady_clock::now() < tot;)
            std::this_thread::sleep_for(5ms);
    }
    void laatLos() {
        {
            std::lock_guard lock(mu);
            los = true;
        }
        cv.notify_all();
    }
    ServerOptions o;
    Router router;
    std::mutex mu;
    std::condition_variable_any cv;
    bool los = false;
    std::atomic<int> begonnen{0};
};

// Requests of a lane wait on its own threads: however many of them hang on a slow
// service, the handler thread serves other pages at once; a lane's requests beyond
// its threads queue and are answered in turn.
TEST(Server, SlowRequestsWaitInTheirLaneAndLeaveTheHandlerThreadsFree) {
    TraagBaan b({.threads = 2, .queue = 5, .perClient = 1});
    Running s([&](Request& r, ResponseWriter& w) { b.router.Serve(r, w); }, b.o);

    std::vector<std::unique_ptr<RawClient>> traag;
    for (std::string_view wie : {"a", "b", "c", "d", "e"}) traag.push_back(b.vraag(s.port, wie));
    b.wachtTot([&] { return b.begonnen >= 2; });
    EXPECT_EQ(b.begonnen.load(), 2);  // the lane's two threads; the other three wait in its queue

    const auto begin = std::chrono::steady_clock::now();
    RawClient page(s.port);
    page.Send("GET /pagina HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(BodyOf(page.ReadResponse()), "pagina");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);

    b.laatLos();
    for (auto& c : traag) EXPECT_EQ(BodyOf(c->ReadResponse()), "traag");
    EXPECT_EQ(b.begonnen.load(), 5);
}

// A lane holds only so much: past its queue, or past one client's share, a request
// is answered at once by noRoom. A queued request whose client leaves is dropped
// without running and its connection closed at once; a stop drops what is queued
// and cuts what runs.
TEST(Server, LanesAreBoundedAndDropWhatIsAbandoned) {
    TraagBaan b({.threads = 2, .queue = 2, .perClient = 2});
    Running s([&](Request& r, ResponseWriter& w) { b.router.Serve(r, w); }, b.o);

    auto a1 = b.vraag(s.port, "a"), a2 = b.vraag(s.port, "a");
    b.wachtTot([&] { return b.begonnen >= 2; });
    auto a3 = b.vraag(s.port, "a");  // a's share is taken
    EXPECT_NE(a3->ReadResponse().find("503 Service Unavailable"), std::string::npos);
    auto b1 = b.vraag(s.port, "b"), b2 = b.vraag(s.port, "b");
    b.wachtTot([&] { return s.server.QueuedInLanes() == 2; });
    auto c1 = b.vraag(s.port, "c");  // the queue is full
    std::string vol = c1->ReadResponse();
    EXPECT_NE(vol.find("503 Service Unavailable"), std::string::npos) << vol;
    EXPECT_EQ(BodyOf(vol), "te druk\n");

    // b1 leaves while it waits: its connection goes at once, and it never runs.
    const size_t open = s.server.OpenConnections();
    b1->Close();
    b.wachtTot([&] { return s.server.OpenConnections() < open; });
    EXPECT_EQ(s.server.OpenConnections(), open - 1);
    EXPECT_EQ(s.server.QueuedInLanes(), 1u);
    // Its place in the queue is free again.
    auto c2 = b.vraag(s.port, "c");
    b.wachtTot([&] { return s.server.QueuedInLanes() == 2; });
    EXPECT_EQ(s.server.QueuedInLanes(), 2u);

    // A stop does not wait for the grace time of what hangs, nor runs what waits.
    const auto begin = std::chrono::steady_clock::now();
    s.server.Stop(200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_EQ(b.begonnen.load(), 2);
    EXPECT_TRUE(b2->ClosedByPeer(1s));
    EXPECT_TRUE(c2->ClosedByPeer(1s));
}

TEST(Server, RequestStopTokenFiresWhenTheClientLeaves) {
    std::promise<void> started, fired;
    Running s([&](Request& r, ResponseWriter&) {
        started.set_value();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, r.StopToken(), 5s, [] { return false; });
        if (r.StopToken().stop_requested()) fired.set_value();
    });
    RawClient c(s.port);
    c.Send("GET /traag HTTP/1.1\r\nHost: x\r\n\r\n");
    started.get_future().wait();
    c.Close();
    EXPECT_EQ(fired.get_future().wait_for(4s), std::future_status::ready);
}

TEST(Server, TimeoutsCloseSlowAndIdleConnectionsWithoutHandlerThreads) {
    ServerOptions o;
    o.handlerThreads = 1;
    o.headerTimeout = 200ms;
    o.idleTimeout = 300ms;
    Running s([](Request&, ResponseWriter& w) { w.Write("ok"); }, o);

    RawClient slow(s.port);
    slow.Send("GET / HTTP/1.1\r\nHost:");  // and then nothing
    RawClient other(s.port);
    other.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(BodyOf(other.ReadResponse()), "ok");
    EXPECT_TRUE(slow.ClosedByPeer(3s));
    // The kept-alive connection is closed once it has been idle too long.
    EXPECT_TRUE(other.ClosedByPeer(3s));
    // A connection that never sends anything is closed by the header time-out.
    RawClient silent(s.port);
    EXPECT_TRUE(silent.ClosedByPeer(3s));
}

TEST(Server, GracefulStopFinishesRunningRequestsAndCutsLateOnes) {
    std::latch bothStarted(2);
    std::atomic<bool> cutSawStop{false};
    Running s([&](Request& r, ResponseWriter& w) {
        bothStarted.count_down();
        if (r.path == "/kort") {
            std::this_thread::sleep_for(300ms);
            w.Write("klaar");
            return;
        }
        // Runs past the grace time until the server cuts it.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, r.StopToken(), 10s, [] { return false; });
        cutSawStop = r.StopToken().stop_requested();
        w.Write("te laat");
    });
    RawClient kort(s.port), lang(s.port), idle(s.port);
    kort.Send("GET /kort HTTP/1.1\r\nHost: x\r\n\r\n");
    lang.Send("GET /lang HTTP/1.1\r\nHost: x\r\n\r\n");
    bothStarted.wait();

    auto t0 = std::chrono::steady_clock::now();
    s.server.Stop(1s);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);

    std::string k = kort.ReadResponse();
    EXPECT_EQ(BodyOf(k), "klaar");
    EXPECT_NE(k.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(lang.ClosedByPeer());
    EXPECT_EQ(lang.Buffered(), "");
    EXPECT_TRUE(cutSawStop);
    EXPECT_TRUE(idle.ClosedByPeer());
    RawClient after(s.port);
    EXPECT_FALSE(after.Connected());
}

TEST(Server, StopWithOnlyIdleConnectionsDoesNotWaitForTheGraceTime) {
    Running s([](Request&, ResponseWriter& w) { w.Write("ok"); });
    RawClient c(s.port);
    c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    c.ReadResponse();
    auto t0 = std::chrono::steady_clock::now();
    s.server.Stop(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(c.ClosedByPeer());
}

TEST(Server, BindFailureIsReported) {
    Running s([](Request&, ResponseWriter&) {});
    Server second([](Request&, ResponseWriter&) {});
    auto r = second.Listen("127.0.0.1", s.port);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().tekst().find(std::to_string(s.port)), std::string::npos);
    EXPECT_FALSE(second.Listen("geen-adres", 0));
}

}  // namespace
}  // namespace orvanta::http
