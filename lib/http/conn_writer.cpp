/*
 * Switches a response to an event stream, queueing its head and buffered body before the stream
 * object exists.
 */
#include "http/conn_writer.h"

#include "http/event_stream.h"

namespace orvanta::http {

std::shared_ptr<EventStream> ConnWriter::StartStream() {
    if (stream_) return stream_;
    if (status_ == 0) status_ = 200;
    if (head_) return nullptr;
    headers_.Del("Content-Length");
    bool chunked = versionMinor_ >= 1;
    if (chunked) {
        headers_.Set("Transfer-Encoding", "chunked");
    } else {
        keepAlive_ = false;
    }
    headerSent_ = true;
    // Set before appendBody(), which frames the buffered bytes by it.
    chunked_ = chunked;
    std::string out;
    appendHead(out);
    appendBody(out, buffer_);
    buffer_.clear();
    queue(std::move(out));
    // queue() can leave under 64 KiB waiting in the spill file; those bytes must precede any
    // event.
    handSpill();
    if (gone()) return nullptr;
    stream_ = std::make_shared<EventStreamImpl>(conn_, backlogCap_, chunked);
    return stream_;
}

}  // namespace orvanta::http
