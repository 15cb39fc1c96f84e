// The application in a process of its own, driven as the window drives it: `qs_invoke` (the real
// App after its setup, the audit trail written to its files, the channel and the dispatcher on its
// main loop) fed one request line at a time on a pipe, each answered before the next goes. The
// child inherits the caller's processor affinity, so a benchmark that keeps itself on one processor
// keeps the child there too.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::bench {

class InvokeChild {
 public:
  // `data_home` is the child's XDG_DATA_HOME: its application data and audit files go there.
  explicit InvokeChild(const std::filesystem::path& data_home) {
    const std::filesystem::path tool =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
        "tests/support/qs_invoke";
    if (!std::filesystem::exists(tool)) throw std::runtime_error(tool.string() + " is not built");
    std::filesystem::create_directories(data_home);
    // The child's environment is made before the fork: between the fork and the exec the child of a
    // threaded process may only make the calls that take no lock.
    std::vector<std::string> env{"XDG_DATA_HOME=" + data_home.string()};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[0]);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::close(from_child[1]);
      char* argv[] = {const_cast<char*>(tool.c_str()), nullptr};
      ::execve(tool.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    out_ = ::fdopen(to_child[1], "w");
    in_ = ::fdopen(from_child[0], "r");
    // An answer (a search's first page is some 60 KB) comes in with a read or two, not one per 4 KB.
    if (in_) std::setvbuf(in_, nullptr, _IOFBF, 1 << 20);
  }
  ~InvokeChild() {
    if (out_) std::fclose(out_);  // the input ends: the child answers what is left and exits
    if (in_) std::fclose(in_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    std::free(line_);
  }
  InvokeChild(const InvokeChild&) = delete;
  InvokeChild& operator=(const InvokeChild&) = delete;

  // The answer line (`{"id":…,"ok":…}` or `{"id":…,"err":…}`) of one request.
  std::string call(std::string_view command, std::string_view args_json) {
    std::string line = "{\"id\":" + std::to_string(++next_id_) + ",\"cmd\":\"";
    line += command;
    line += "\",\"args\":";
    line += args_json;
    line += "}\n";
    return ask(line);
  }
  // The answer of a line the harness answers itself, without the dispatcher: the pipes' and the
  // main loop's own round trip.
  std::string bare() { return ask("{\"ctl\":\"derivations\",\"id\":0}\n"); }

  // Returns once the open notebook's open-time work (the index check and any fill) has ended.
  void wait_open_work() {
    if (ask("{\"ctl\":\"open_work\",\"id\":0}\n").find("\"ok\":true") == std::string::npos)
      throw std::runtime_error("qs_invoke: the open-time work was not reported over");
  }

  // The processor time the child's threads have used so far, in milliseconds.
  double cpu_ms() const {
    double ns = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
      std::ifstream stat(task.path() / "schedstat");
      double on_cpu = 0;
      if (stat >> on_cpu) ns += on_cpu;
    }
    return ns / 1e6;
  }

  // The answer's own JSON text when it succeeded, else throws with the answer line.
  static std::string ok_json(const std::string& reply) {
    const std::size_t at = reply.find(",\"ok\":");
    if (at == std::string::npos) throw std::runtime_error("qs_invoke: " + reply);
    return reply.substr(at + 6, reply.size() - at - 7);  // without the closing brace
  }

 private:
  std::string ask(const std::string& line) {
    if (std::fputs(line.c_str(), out_) < 0 || std::fflush(out_) != 0)
      throw std::runtime_error("qs_invoke has gone");
    // One answer line into a buffer kept from call to call.
    const ssize_t got = ::getline(&line_, &line_size_, in_);
    if (got <= 0) throw std::runtime_error("qs_invoke did not answer");
    const std::size_t length = static_cast<std::size_t>(got) - (line_[got - 1] == '\n' ? 1 : 0);
    return std::string(line_, length);
  }

  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  char* line_ = nullptr;
  std::size_t line_size_ = 0;
  std::uint64_t next_id_ = 0;
};

}  // namespace quillstow::bench
