// qs_test_bridge: the application's host behind HTTP on 127.0.0.1 (port 0; the chosen port is the
// first line on standard output) for browser tests. One origin serves the folder given with --page
// (a test page or the built front end), or without it the program's embedded front end by the
// asset scheme's rules (pages with the start scripts put first), POST /__qs/invoke/<name> (the Origin header
// is the caller's origin for the permission check; no header counts as the page's own), an event
// stream /__qs/events for the page's listeners, and test endpoints under /__qs/test/: close, drop
// ({paths,x,y,record}), dialog ({answer}), exit, window (the record of the window's destruction),
// log (every command with its arguments, answer and times), hold ({name,ms}), fail
// ({name,text,count}). It ends when its standard input closes.
// For the object-store stand-in (a self-signed certificate, a made-up host name), QS_TEST_EXTRA_CA
// (a PEM file trusted besides the system's authorities) and QS_TEST_LOOPBACK_HOSTS (host names,
// separated by commas, sent to 127.0.0.1) set the HTTPS client's test seams, as in qs_invoke.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup_ops/session/registered_opening.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/headless_host.hpp"
#include "shell/run.hpp"
#include "shell/stand_in_seams.hpp"
#include "shell/start_scripts.hpp"
#include "shell/test_commands.hpp"

namespace {

using namespace quillstow;
namespace fs = std::filesystem;

// The page's half of the bridge, served ahead of the start scripts. `post` sends a command as a
// JSON body and parses the reply. An error answer comes back with status 400, so `r.ok` is false
// and the parsed error is thrown as the rejection value. `onEvent` hands each stream message,
// already shaped as {listener, event, payload}, to the callback.
constexpr std::string_view transport_script = R"JS(window.__quillstowTransport = {
  post: async (name, args) => {
    const r = await fetch('/__qs/invoke/' + encodeURIComponent(name),
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
    const text = await r.text();
    const value = text === '' ? null : JSON.parse(text);
    if (!r.ok) throw value;
    return value;
  },
  onEvent: (callback) => {
    const source = new EventSource('/__qs/events');
    // Settles once the bridge has taken the stream: no event emitted after it is lost.
    window.__quillstowTransport.opened = new Promise((ok) => source.addEventListener('open', ok, { once: true }));
    source.onmessage = (m) => callback(JSON.parse(m.data));
  },
};
)JS";

// Wall-clock milliseconds since the Unix epoch. The command log and the window's destruction
// record both use it, so their times can be compared with each other and with `Date.now()` in the
// page.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Loops because `send` may take only part of the data: of 10000 bytes it may accept 6000, and the
// next turn offers the other 4000. MSG_NOSIGNAL turns a closed peer into an error return instead
// of a SIGPIPE that would end the process. On an error the rest is dropped and the caller is not
// told.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Takes over the socket: it writes one complete response and closes it, so the caller must not
// touch `fd` afterwards. Each connection carries a single request, which the Connection header
// tells the client. Callers pass 200, 400 or 404.
void respond(int fd, int status, std::string_view type, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     (status == 200   ? " OK"
                      : status == 404 ? " Not Found"
                                      : " Bad Request") +
                     "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  send_all(fd, head);
  send_all(fd, body);
  ::close(fd);
}

// Decodes %XX only when two hex digits follow, so "a%2Fb" becomes "a/b" while "%4" and "%zz" stay
// as written. A plus sign is not turned into a space.
std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string json_text(std::string_view s) {
  json::Writer w;
  w.string(s);
  return w.take();
}

// Connection threads and the application's callbacks meet here: events go out to the open streams,
// and the first destruction of "main" is timed before the base class handles it.
class BridgeHost : public test::HeadlessHost {
 public:
  void emit_to_page(std::string_view, std::uint64_t listener, std::string_view event,
                    const std::string& payload) override {
    // One server-sent event: the blank line ends it, so the payload must be JSON text without raw
    // line feeds. It goes in unquoted, while the event name is escaped. Listener 7, event "saved"
    // and payload {} give data: {"listener":7,"event":"saved","payload":{}}.
    const std::string data = "data: {\"listener\":" + std::to_string(listener) +
                             ",\"event\":" + json_text(event) + ",\"payload\":" + payload + "}\n\n";
    std::lock_guard lock(mutex);
    for (int fd : streams) send_all(fd, data);
  }
  void destroy_window(std::string_view label) override {
    {
      std::lock_guard lock(mutex);
      // Only the first destruction is kept; a repeated call leaves the time unchanged. The lock
      // ends with this block, before the base class is called.
      if (label == "main" && !destroyed_at) destroyed_at = now_ms();
    }
    HeadlessHost::destroy_window(label);
  }
  // Guards `streams`, `destroyed_at` and `log`, which connection threads and application callbacks
  // both use.
  std::mutex mutex;
  std::vector<int> streams;
  std::optional<long long> destroyed_at;
  std::vector<std::string> log;  // JSON objects
};

// Fields whose header is absent stay empty; `handle` reads an empty `origin` as the page's own.
struct Request {
  std::string method, path, origin, content_type, body;
};

// Reads one request from a blocking socket. Nothing is returned when the peer closes or fails
// before the head or the announced body is complete, and the caller then closes the socket without
// an answer.
std::optional<Request> read_request(int fd) {
  std::string data;
  char buf[8192];
  std::size_t header_end;
  // Searches the whole buffer after each read, because the four-byte end mark may be split between
  // two reads.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The size is tested before the new chunk is added, so a head without an end mark is given up
    // once more than 1048576 bytes have been gathered.
    if (n <= 0 || data.size() > (1u << 20)) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  Request r;
  std::istringstream head(data.substr(0, header_end));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> r.method >> r.path;
  std::size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive in HTTP, so they are lowered before the comparisons below.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "content-length") length = std::stoul(value);
    if (name == "origin") r.origin = value;
    if (name == "content-type") r.content_type = value;
  }
  // The reads for the head may already have brought in part of the body. The loop fetches what
  // Content-Length still lacks, and the resize cuts off anything beyond it. Without that header
  // the length is 0 and the body is empty.
  r.body = data.substr(header_end + 4);
  while (r.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    r.body.append(buf, static_cast<std::size_t>(n));
  }
  r.body.resize(length);
  // Routes and file names are matched without query or fragment: "/app.js?v=2" becomes "/app.js".
  if (auto q = r.path.find_first_of("?#"); q != std::string::npos) r.path.resize(q);
  return r;
}

// Lives for the whole process and is shared by all connection threads. `origin` is set before the
// run starts, and `app` before the first connection is accepted, so handlers can use both without
// a check.
struct Bridge {
  BridgeHost host;
  fs::path page;  // empty: the embedded front end
  std::string origin;
  app::App* app = nullptr;
};

// A new page: the old one's listeners are gone. The start scripts run before the page's own.
void start_page(Bridge& b, std::string& html) {
  // Posted before the page is sent, so the reset is handed to the application ahead of any request
  // from the new page.
  b.app->post([&b] { b.app->page_reset("main"); });
  if (auto at = html.find("<head>"); at != std::string::npos)
    html.insert(at + 6, "<script src=\"/__qs/start.js\"></script>");
}

// A file of the --page folder; any path that names no file there is its index.html.
void serve_file(Bridge& b, int fd, const std::string& raw_path) {
  // Decoding comes before normalizing, so an encoded ".." is folded like a plain one:
  // "/a/%2e%2e/b.js" becomes "b.js", and "/../x" becomes "../x", which the next line replaces with
  // index.html.
  fs::path rel = fs::path(url_decode(raw_path)).relative_path().lexically_normal();
  if (rel.empty() || rel.native().starts_with("..")) rel = "index.html";
  fs::path file = b.page / rel;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) file = b.page / "index.html";
  std::ifstream in(file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string ext = file.extension().string();
  std::string type = ext == ".html"    ? "text/html"
                     : ext == ".js"    ? "text/javascript"
                     : ext == ".css"   ? "text/css"
                     : ext == ".woff2" ? "font/woff2"
                     : ext == ".svg"   ? "image/svg+xml"
                                       : "application/octet-stream";
  // The fallback counts as a page load too. This must run before `respond`, which takes
  // Content-Length from the body as changed here.
  if (file.filename() == "index.html") start_page(b, body);
  respond(fd, 200, type, body);
}

// The program's own embedded front end, answered by the asset scheme's rules with this origin.
void serve_asset(Bridge& b, int fd, const std::string& raw_path) {
  app::AssetResponse answer =
      app::answer_asset_request(app::embedded_assets(), b.origin + raw_path, b.origin);
  // A copy, since the start script tag may be inserted; the length sent below is that of the
  // changed copy.
  std::string body(answer.body.begin(), answer.body.end());
  if (answer.status == 200 && answer.content_type == "text/html") start_page(b, body);
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                     (answer.status == 200 ? " OK" : " Internal Server Error") + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) +
          "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  send_all(fd, head);
  send_all(fd, body);
  ::close(fd);
}

// Runs on a thread of its own for each connection. Every path either answers and closes the socket
// or hands it on: an invoke gives it to the reply callback, and the event stream keeps it in
// `streams`. Commands, window events and dialog answers are posted to the application instead of
// being run here.
void handle(Bridge& b, int fd) {
  auto r = read_request(fd);
  if (!r) {
    ::close(fd);
    return;
  }
  // An empty body reads as {}, so a test endpoint can be called without one. If the body is not
  // JSON, as with raw bytes, `args` holds no value and `member` finds nothing.
  const auto args = json::parse(r->body.empty() ? std::string_view("{}") : std::string_view(r->body));
  auto member = [&](std::string_view k) -> const json::Value* { return args ? args->find(k) : nullptr; };
  if (r->path.starts_with("/__qs/invoke/") && r->method == "POST") {
    // 13 is the length of "/__qs/invoke/"; what follows is the encoded command name.
    std::string name = url_decode(std::string_view(r->path).substr(13));
    const long long started = now_ms();
    app::ChannelRequest request;
    request.name = name;
    if (r->content_type.starts_with("application/octet-stream")) {
      request.body = command_dto::BytesPayload{std::vector<std::uint8_t>(r->body.begin(), r->body.end())};
    } else {
      request.body = r->body;
    }
    request.origin = r->origin.empty() ? b.origin : r->origin;
    request.window_label = "main";
    // The log pastes this text in unquoted, so a body that does not parse is logged as null.
    std::string logged_args = args ? r->body : "null";
    // Owns the socket until the command is answered, so a held command keeps its HTTP request
    // open. The log entry is added before the response goes out: a test that has seen the answer
    // will find the command in the log.
    request.reply = commands::ReplyHandle([&b, fd, name, logged_args, started](commands::Answer a) {
      {
        std::lock_guard lock(b.host.mutex);
        b.host.log.push_back("{\"name\":" + json_text(name) + ",\"args\":" + logged_args +
                             (a.ok ? ",\"reply\":" : ",\"error\":") + a.json + ",\"startedAt\":" +
                             std::to_string(started) + ",\"endedAt\":" + std::to_string(now_ms()) + "}");
      }
      respond(fd, a.ok ? 200 : 400, "application/json", a.json);
    });
    b.app->post([&b, request = std::move(request)]() mutable { b.app->receive(std::move(request)); });
    return;
  }
  if (r->path == "/__qs/events") {
    // Taken before the head goes out, so that a page that saw the stream open misses no event.
    std::lock_guard lock(b.host.mutex);
    // The socket stays open for later events. `emit_to_page` needs the same mutex, so no event can
    // be written ahead of the response head.
    b.host.streams.push_back(fd);
    send_all(
        fd,
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\n: open\n\n");
    return;
  }
  if (r->path == "/__qs/start.js") {
    // The transport goes first so that it is defined when the start scripts run.
    respond(fd, 200, "text/javascript", std::string(transport_script) + std::string(app::start_scripts()));
    return;
  }
  if (r->path.starts_with("/__qs/test/")) {
    const std::string what = r->path.substr(11);
    std::string reply = "null";
    if (what == "close") {
      b.app->post([&b] { b.app->close_requested("main"); });
    } else if (what == "drop") {
      WindowEvent e{WindowEvent::Kind::drag_drop, {}, 0, 0};
      if (auto* p = member("paths"); p && p->is_array()) {
        for (const auto& v : p->as_array()) {
          if (v.is_string()) e.paths.push_back(v.as_string());
        }
      }
      auto num = [](const json::Value* v) {
        if (!v) return 0.0;
        if (v->type() == json::Value::Type::Float) return v->as_float();
        if (v->type() == json::Value::Type::Int) return static_cast<double>(v->as_int());
        if (v->type() == json::Value::Type::UInt) return static_cast<double>(v->as_uint());
        return 0.0;
      };
      e.x = num(member("x"));
      e.y = num(member("y"));
      const auto* record = member("record");
      // Only a literal false in `record` sends the drop straight to the page; a missing or
      // non-boolean value takes the normal window event path.
      const bool to_list = !(record && record->is_bool() && !record->as_bool());
      b.app->post([&b, e, to_list] { to_list ? b.app->on_window_event(e) : b.app->emit_drop_to_page(e); });
    } else if (what == "dialog") {
      // Stays without a value for null, a missing answer or another type. An empty array is
      // different: it gives a list with no paths.
      app::DialogAnswer answer;
      if (auto* a = member("answer"); a && a->is_string()) answer = std::vector<fs::path>{a->as_string()};
      if (auto* a = member("answer"); a && a->is_array()) {
        answer.emplace();
        for (const auto& v : a->as_array()) {
          if (v.is_string()) answer->emplace_back(v.as_string());
        }
      }
      b.app->post([&b, answer] { b.host.answer_next_dialog(answer); });
    } else if (what == "exit") {
      b.app->request_exit(0);
    } else if (what == "window") {
      std::lock_guard lock(b.host.mutex);
      reply = b.host.destroyed_at ? "{\"destroyed\":true,\"at\":" + std::to_string(*b.host.destroyed_at) + "}"
                                  : "{\"destroyed\":false,\"at\":null}";
    } else if (what == "log") {
      std::lock_guard lock(b.host.mutex);
      reply = "[";
      // Entries stand in the order the commands were answered, so a held command comes after later
      // ones that finished first.
      for (std::size_t i = 0; i < b.host.log.size(); ++i) reply += (i ? "," : "") + b.host.log[i];
      reply += "]";
    } else if (what == "hold") {
      auto* n = member("name");
      auto* ms = member("ms");
      test::test_commands(*b.app).hold_next(
          n && n->is_string() ? n->as_string() : "",
          std::chrono::milliseconds(ms && ms->type() == json::Value::Type::UInt ? ms->as_uint() : 0));
    } else if (what == "fail") {
      auto* n = member("name");
      auto* t = member("text");
      auto* c = member("count");
      // The count defaults to 1 when it is missing or not an unsigned integer.
      test::test_commands(*b.app).fail_next(
          n && n->is_string() ? n->as_string() : "", t && t->is_string() ? t->as_string() : "",
          c && c->type() == json::Value::Type::UInt ? static_cast<int>(c->as_uint()) : 1);
    } else {
      respond(fd, 404, "application/json", "null");
      return;
    }
    // Sent without waiting for posted work: a 200 for close, drop or dialog does not mean that it
    // has taken effect.
    respond(fd, 200, "application/json", reply);
    return;
  }
  if (r->method != "GET") {
    respond(fd, 404, "application/json", "null");
    return;
  }
  if (b.page.empty())
    serve_asset(b, fd, r->path);
  else
    serve_file(b, fd, r->path);
}

}  // namespace

int main(int argc, char** argv) {
  // Static, because detached threads go on using it after `app::run` returns.
  static Bridge b;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--page" && i + 1 < argc) b.page = argv[++i];
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel choose, and `getsockname` writes the choice back into
  // `addr`. This has to come before the options are built, since the origin contains the port.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("qs_test_bridge: listen");
    return 2;
  }
  const int port = ntohs(addr.sin_port);
  b.origin = "http://127.0.0.1:" + std::to_string(port);
  app::RunOptions options;
  options.own_origin = b.origin;
  options.on_ready = [listener, port](app::App& app) {
    test::test_commands(app);  // before the first request
    test::set_stand_in_seams(app);
    // Must precede the accept thread, whose handlers use the pointer. Clients that connect earlier
    // wait in the listen queue.
    b.app = &app;
    std::printf("%d\n", port);
    // Standard output is buffered when it is a pipe; without the flush a test waiting for the port
    // would hang.
    std::fflush(stdout);
    std::thread([listener] {
      for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // One thread per connection, so a slow or blocked client does not hold up the others.
        std::thread([fd] { handle(b, fd); }).detach();
      }
    }).detach();
    std::thread([] {
      std::string ignored;
      while (std::getline(std::cin, ignored)) {
      }
      // `_exit` does not flush stdio, hence the flush. It also skips static destructors, which
      // would otherwise destroy the bridge under threads still using it.
      std::fflush(stdout);
      _exit(0);
    }).detach();
  };
  app::run(b.host, std::move(options));
  // The window is gone; the bridge keeps answering (the record of the destruction among it) until
  // its input closes.
  for (;;) g_main_context_iteration(app::running_app()->main_context(), TRUE);
}
