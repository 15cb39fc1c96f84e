// The one frame every command runs through, and the shape of a command table row. The frame takes what
// the row declares in declaration order (managed state by key, the application, the JSON
// arguments by key; the first missing or malformed one answers its text and the body is not
// called), calls the body once with the taken values, on the worker or handed on to the blocking
// pool, and answers what the row's reply writer makes of the result, or the body's error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands/application.hpp"
#include "commands/command_arguments.hpp"
#include "commands/quit_watchdog.hpp"
#include "commands/reply_handle.hpp"
#include "commands/task_frame.hpp"
#include "dispatch/blob_bytes_in_flight.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"
#include "protocol/argument.hpp"
#include "protocol/decoded.hpp"
#include "protocol/reply.hpp"
#include "protocol/secret_text.hpp"

namespace quillstow::commands {

// Takes a request over and answers it once.
using Serve = void (*)(commands::Application& app, Request request);

// A row's frame: where its body runs, what it takes in which order, and the instantiated frame.
struct Frame {
  Runs runs;
  std::span<const Arg> takes;
  Serve serve;
  // Appends the TypeScript type of the argument object the page sends (its JSON keys only).
  void (*typescript)(std::string& out);
  // Appends the TypeScript type of the reply (`unknown` when the row's writer does not describe it).
  void (*reply_typescript)(std::string& out);
};

// One command table row: the command's name, written once, and its frame.
struct Command {
  std::string_view name;
  Frame frame;
};

// Whether a command's arguments may carry a secret (a passphrase, a recovery code, a secret
// access key). For such a command an argument error describes every string value as `string`
// and never quotes it, wherever the string was sent.
enum class Secrets { none, withheld };

// The steps in which rows differ, as a type whose members a row's steps hide.
struct Steps {
  static constexpr Secrets secrets = Secrets::none;
  // What a blocking row's request is answered when its job ends without a result (it threw, was
  // dropped, or could not be started); null leaves it to the reply handle's own "the task did not
  // run to completion". Or the address of `Answer f()`.
  static constexpr std::nullptr_t unfinished = nullptr;
  // A notebook body keeps its arrival turn until the job is done; the backup commands give it
  // back once the job is handed over, since they reach the notebook only through their session.
  static constexpr bool turn_on_pool = true;
  // A number the row draws as its task starts, before its arguments are taken (the encryption
  // setup numbers its begin and cancel requests in the order they arrive); the body gets it first.
  // Or the address of `std::uint64_t f(commands::Application&)`.
  static constexpr std::nullptr_t ticket = nullptr;
  // What a writer that is not a codec writes (JSON text the body made with that codec, or a text
  // writer), for the page's map: the address of the `const json::Codec<T>& f()` that describes it;
  // null: unknown.
  static constexpr std::nullptr_t reply = nullptr;
};

// The reply writer that is not a function of the result: the body's value is already the reply's
// JSON text.
struct JsonText {};
inline constexpr JsonText json_text{};

// What the row takes, in declaration order.
template <Arg... args>
struct Takes {
  static constexpr std::array<Arg, sizeof...(args)> list{args...};
};

namespace frame_detail {

// A row's `decode` is the request record's codec accessor (`const json::Codec<R>& f()`), or a
// function that decodes it (`Decoded<R> f(const json::Value&)`).
template <auto decode>
constexpr bool from_codec = std::is_invocable_v<decltype(decode)>;

template <auto decode>
auto record_type() {
  if constexpr (from_codec<decode>)
    return std::type_identity<typename std::remove_cvref_t<decltype(decode())>::value_type>{};
  else
    return std::type_identity<typename decltype(decode(std::declval<const json::Value&>()))::value_type>{};
}

template <auto decode>
using Record = typename decltype(record_type<decode>())::type;

template <auto decode>
command_dto::Decoded<Record<decode>> decode_record(const json::Value& value) {
  if constexpr (from_codec<decode>)
    return command_dto::decode_with(decode(), value);
  else
    return decode(value);
}

template <Arg a, auto decode>
auto slot_type() {
  if constexpr (a == Arg::handle)
    return std::type_identity<NotebookHandle*>{};
  else if constexpr (a == Arg::drop_list)
    return std::type_identity<DropEventAllowList*>{};
  else if constexpr (a == Arg::in_flight)
    return std::type_identity<GetBlobBytesInFlight*>{};
  else if constexpr (a == Arg::registry)
    return std::type_identity<ValidatedBundleRegistry*>{};
  else if constexpr (a == Arg::watchdog)
    return std::type_identity<QuitWatchdog*>{};
  else if constexpr (a == Arg::app)
    return std::type_identity<commands::Application*>{};
  else if constexpr (a == Arg::turn)
    return std::type_identity<const NotebookArrivals::Turn*>{};
  else if constexpr (a == Arg::req)
    return std::type_identity<Record<decode>>{};
  else if constexpr (a == Arg::destination_path)
    return std::type_identity<std::optional<std::string>>{};
  else if constexpr (a == Arg::passphrase)
    return std::type_identity<command_dto::SecretText>{};
  else
    return std::type_identity<std::string>{};
}

// The taken value of one argument: a pointer for state and the application, the decoded value
// for a JSON argument.
template <Arg a, auto decode>
using Slot = typename decltype(slot_type<a, decode>())::type;

template <class T>
decltype(auto) use(T& slot) {
  if constexpr (std::is_pointer_v<T>)
    return *slot;
  else
    return (slot);
}

template <Secrets secrets, class Decoder>
auto decode_json(const command_dto::ArgumentPayload& payload, std::string_view key, std::string_view command,
                 Decoder decode) {
  if constexpr (secrets == Secrets::withheld)
    return command_dto::decode_argument(payload, key, command, command_dto::withholding_strings(decode));
  else
    return command_dto::decode_argument(payload, key, command, decode);
}

template <class T>
bool keep(std::optional<T>& slot, std::expected<T, std::string> taken, std::string& error) {
  if (!taken) {
    error = std::move(taken.error());
    return false;
  }
  slot.emplace(std::move(*taken));
  return true;
}

template <Arg a, auto decode, Secrets secrets>
bool take_one(commands::Application& app, const Request& request, std::optional<Slot<a, decode>>& slot,
              std::string& error) {
  const std::string_view key = key_of(a);
  const std::string_view command = request.name;
  if constexpr (a == Arg::app) {
    slot.emplace(&app);
    return true;
  } else if constexpr (a == Arg::turn) {
    slot.emplace(&request.turn);
    return true;
  } else if constexpr (is_state(a)) {
    using State = std::remove_pointer_t<Slot<a, decode>>;
    return keep(slot, take_state<State>(app, key, command), error);
  } else if constexpr (a == Arg::req) {
    return keep(slot, decode_json<secrets>(request.payload, key, command, decode_record<decode>), error);
  } else if constexpr (a == Arg::destination_path) {
    if constexpr (secrets == Secrets::withheld)
      return keep(
          slot,
          command_dto::decode_optional_argument(request.payload, key, command,
                                                command_dto::withholding_strings(command_dto::decode_text)),
          error);
    else
      return keep(
          slot,
          command_dto::decode_optional_argument(request.payload, key, command, command_dto::decode_text),
          error);
  } else if constexpr (a == Arg::passphrase) {
    return keep(slot, decode_json<secrets>(request.payload, key, command, command_dto::decode_secret_text),
                error);
  } else {
    return keep(slot, decode_json<secrets>(request.payload, key, command, command_dto::decode_text), error);
  }
}

// The reply of a body's result through `write`.
template <class Write, class Result>
TaskResult reply_of(Write& write, Result&& result) {
  using R = std::remove_cvref_t<Result>;
  using Value = typename R::value_type;
  using Error = typename R::error_type;
  if (!result) return std::unexpected(ErrorReply<Error>::json(std::move(result.error())));
  if constexpr (std::is_void_v<Value>) {
    return std::string(command_dto::null_reply);
  } else if constexpr (std::is_same_v<std::remove_cvref_t<Write>, JsonText>) {
    return std::string(std::move(*result));
  } else if constexpr (std::is_invocable_v<Write&>) {
    return command_dto::encode_reply(write(), *result);
  } else if constexpr (std::is_invocable_v<Write&, json::Writer&, const Value&>) {
    return command_dto::encode_reply([&](json::Writer& out) { write(out, *result); });
  } else {
    return TaskResult(write(*result));
  }
}

// What a body returns when called with the row's taken values (and its ticket first, when it draws one).
template <class T>
using Used = std::conditional_t<std::is_pointer_v<T>, std::remove_pointer_t<T>&, T&>;
template <auto body, bool ticket, class... Taken>
struct BodyResultOf {
  using type = std::invoke_result_t<decltype(body), Used<Taken>...>;
};
template <auto body, class... Taken>
struct BodyResultOf<body, true, Taken...> {
  using type = std::invoke_result_t<decltype(body), std::uint64_t, Used<Taken>...>;
};
template <auto body, bool ticket, class... Taken>
using BodyResult = std::remove_cvref_t<typename BodyResultOf<body, ticket, Taken...>::type>;

template <class Body, class Write, class Slots, std::size_t... I>
TaskResult call_body(Body& body, Write& write, Slots& slots, std::index_sequence<I...>) {
  return reply_of(write, body(use(*std::get<I>(slots))...));
}

// Answers once: with what it is given, or, when dropped before that, with `unfinished`.
class FallbackReply {
 public:
  FallbackReply(ReplyHandle reply, Answer unfinished)
      : reply_(std::move(reply)), unfinished_(std::move(unfinished)) {}
  FallbackReply(const FallbackReply&) = delete;
  FallbackReply& operator=(const FallbackReply&) = delete;
  ~FallbackReply() {
    if (unfinished_.ok)
      reply_.ok(std::move(unfinished_.json));
    else
      reply_.err(std::move(unfinished_.json));
  }
  ReplyHandle& reply() { return reply_; }

 private:
  ReplyHandle reply_;
  Answer unfinished_;
};

}  // namespace frame_detail

// How a blocking row hands its job over: the answer when the job ends without a result (none:
// the reply handle's own), and whether the arrival turn goes along.
struct PoolHandOver {
  std::optional<Answer> unfinished;
  bool turn_on_pool = true;
};

// Hands `job` (returning a TaskResult) to the blocking pool; the calling task holds no thread
// while it runs. The request is answered exactly once: with the job's result, or, when the job
// ends without one, with the unfinished answer.
template <class Job>
void hand_to_pool(commands::Application& app, Request& request, PoolHandOver how, Job job) {
  NotebookArrivals::Turn turn;
  if (how.turn_on_pool) turn = std::move(request.turn);
  if (how.unfinished) {
    auto reply =
        std::make_shared<frame_detail::FallbackReply>(std::move(request.reply), std::move(*how.unfinished));
    try {
      app.runtime().spawn_blocking(
          [reply, job = std::move(job), turn = std::move(turn)]() mutable { answer(reply->reply(), job()); });
    } catch (const std::exception&) {
      // No thread could take it: the request is answered as unfinished when `reply` goes.
    }
  } else {
    app.runtime().spawn_blocking([reply = std::move(request.reply), job = std::move(job),
                                  turn = std::move(turn)]() mutable { answer(reply, job()); });
  }
}

// The frame. `take(app, request)` gives the body's inputs as a tuple of optional slots, or the
// first failure's text; the rest is as described at the top.
template <Runs runs, class Take, class Body, class Write>
void run_frame(commands::Application& app, Request request, PoolHandOver how, Take take, Body body,
               Write write) {
  auto slots = take(app, request);
  if (!slots) return request.reply.fail(slots.error());
  using Slots = std::remove_cvref_t<decltype(*slots)>;
  constexpr auto index = std::make_index_sequence<std::tuple_size_v<Slots>>{};
  if constexpr (runs == Runs::blocking) {
    hand_to_pool(app, request, std::move(how),
                 [slots = std::move(*slots), body = std::move(body), write = std::move(write),
                  index]() mutable { return frame_detail::call_body(body, write, slots, index); });
  } else {
    answer(request.reply, frame_detail::call_body(body, write, *slots, index));
  }
}

// Takes the row's arguments in declaration order.
template <auto decode, Secrets secrets, Arg... args>
auto take_in_order(commands::Application& app, const Request& request)
    -> std::expected<std::tuple<std::optional<frame_detail::Slot<args, decode>>...>, std::string> {
  std::tuple<std::optional<frame_detail::Slot<args, decode>>...> slots;
  std::string error;
  const bool taken = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (frame_detail::take_one<args, decode, secrets>(app, request, std::get<I>(slots), error) && ...);
  }
  (std::index_sequence_for<decltype(args)...>{});
  if (!taken) return std::unexpected(std::move(error));
  return slots;
}

template <Runs runs, class T, auto decode, auto body, auto write, class steps>
struct Row;

template <Runs runs, Arg... args, auto decode, auto body, auto write, class steps>
struct Row<runs, Takes<args...>, decode, body, write, steps> {
  // The turn stays in the request, which only a worker row keeps until its body has run.
  static_assert(runs == Runs::worker || ((args != Arg::turn) && ...));
  static void serve(commands::Application& app, Request request) {
    PoolHandOver how{std::nullopt, steps::turn_on_pool};
    if constexpr (!std::is_null_pointer_v<std::remove_cv_t<decltype(steps::unfinished)>>)
      how.unfinished = steps::unfinished();
    constexpr auto take = take_in_order<decode, steps::secrets, args...>;
    if constexpr (!std::is_null_pointer_v<std::remove_cv_t<decltype(steps::ticket)>>) {
      const std::uint64_t ticket = steps::ticket(app);
      run_frame<runs>(
          app, std::move(request), std::move(how), take,
          [ticket](auto&... taken) { return body(ticket, taken...); }, write);
    } else {
      run_frame<runs>(app, std::move(request), std::move(how), take, body, write);
    }
  }
  static void typescript(std::string& out) {
    bool any = false;
    for (Arg a : Takes<args...>::list) {
      if (is_state(a) || a == Arg::app || a == Arg::turn) continue;
      out += any ? " " : "{ ";
      any = true;
      out += key_of(a);
      if (a == Arg::destination_path) {
        out += "?: string | null;";
      } else if (a == Arg::req) {
        out += ": ";
        if constexpr (frame_detail::from_codec<decode>)
          decode().typescript(out);
        else
          out += "unknown";
        out += ";";
      } else {
        out += ": string;";
      }
    }
    out += any ? " }" : "Record<string, never>";
  }
  static void reply_typescript(std::string& out) {
    using W = std::remove_cv_t<decltype(write)>;
    constexpr bool described = !std::is_null_pointer_v<std::remove_cv_t<decltype(steps::reply)>>;
    constexpr bool ticket = !std::is_null_pointer_v<std::remove_cv_t<decltype(steps::ticket)>>;
    using Result = frame_detail::BodyResult<body, ticket, frame_detail::Slot<args, decode>...>;
    if constexpr (std::is_void_v<typename Result::value_type>)
      out += "null";
    else if constexpr (std::is_invocable_v<W>)
      write().written_typescript(out);
    else if constexpr (described)
      steps::reply().written_typescript(out);
    else
      out += "unknown";
  }
  // What the row takes from the request's arguments and the managed state: its arrival turn is
  // the request's own, not one of them.
  static constexpr auto taken = [] {
    std::array<Arg, ((args != Arg::turn) + ... + 0)> out{};
    std::size_t i = 0;
    for (Arg a : Takes<args...>::list)
      if (a != Arg::turn) out[i++] = a;
    return out;
  }();
  static constexpr Frame frame{runs, taken, &serve, &typescript, &reply_typescript};
};

// The overload of a notebook body that takes `Record` (for a body with several).
template <class Record, class Result>
constexpr auto taking(Result (*body)(NotebookHandle&, const Record&)) {
  return body;
}

// No `req` to decode.
inline constexpr auto no_record = [](const json::Value&) -> command_dto::Decoded<std::monostate> {
  return {};
};

// A row's frame: `decode` reads `req` (its codec accessor, or a decoding function; `no_record`
// when the row takes none); `body` is called
// with the taken values in declaration order (state and the application by reference) and
// returns std::expected<Value, Error>; `write(json::Writer&, const Value&)` writes the reply, or
// `write(const Value&)` gives its text, or one of the tags above (a body without a value answers
// `null`).
template <class T, auto decode, auto body, auto write = json_text, class steps = Steps>
inline constexpr Frame on_worker = Row<Runs::worker, T, decode, body, write, steps>::frame;
template <class T, auto decode, auto body, auto write = json_text, class steps = Steps>
inline constexpr Frame on_pool = Row<Runs::blocking, T, decode, body, write, steps>::frame;
// Answered on the main thread as the request arrives.
template <class T, auto decode, auto body, auto write = json_text, class steps = Steps>
inline constexpr Frame in_place = Row<Runs::in_place, T, decode, body, write, steps>::frame;

}  // namespace quillstow::commands
