// orvane._orvane: the Python face of the library, a thin client of include/orvane/ like the
// programs. Every answer and every text comes from the library; this file only turns its typed
// errors into Python exceptions (the one place it renders them) and its batches into NumPy
// arrays. The package orvane (python/orvane/) re-exports it and adds enums, pandas and Dask.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "network/network_damage.h"
#include "network/network_view.h"
#include "orvane/batch.h"
#include "orvane/image.h"
#include "orvane/load_error.h"
#include "orvane/memory.h"
#include "orvane/network.h"
#include "orvane/query_pairs.h"
#include "orvane/reader_error.h"
#include "orvane/result_format.h"
#include "orvane/search.h"
#include "orvane/series.h"
#include "orvane/text.h"
#include "orvane/version.h"

namespace py = pybind11;

namespace orvane {
namespace {

// The module's exception types, made once at import and kept for the life of the process (the
// module holds them too, so they are never freed under us).
struct ExceptionTypes {
  // Base of the next four types, so catching RouteError in Python catches those four. Damage and
  // memory failures met by a search are outside it: route_failure_exception gives them image_error
  // and MemoryError, which do not derive from it.
  PyObject* route_error = nullptr;
  PyObject* no_route = nullptr;
  PyObject* unknown_node = nullptr;
  PyObject* falling_cycle = nullptr;
  PyObject* search_too_long = nullptr;
  PyObject* load_error = nullptr;
  PyObject* image_error = nullptr;
};

// The pointers stay null until add_exceptions fills them. The module body calls that before it
// binds any function, so nothing bound there can raise through a null type.
ExceptionTypes& exception_types() {
  static ExceptionTypes types;
  return types;
}

// Sets Python's error indicator first and throws second: error_already_set takes its exception
// from the indicator when it is constructed. REQUIRES: the GIL is held, so callers close their
// gil_scoped_release block before they look at a result.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// The name of `object`'s type, for messages.
std::string type_name(py::handle object) {
  return py::str(py::type::of(object).attr("__name__")).cast<std::string>();
}

// OSError(errno, text, path): Python picks the subclass by errno, so ENOENT is
// FileNotFoundError naming the path.
[[noreturn]] void raise_os_error(int code, const std::string& text, const std::string& path) {
  // Decodes the path with the file system encoding and its error handler rather than as strict
  // UTF-8, since a path may hold other bytes. The call returns a new reference, hence the steal;
  // on failure it returns null with the Python error already set.
  py::object filename = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  if (!filename) throw py::error_already_set();
  py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(code, text, filename);
  // The type is read from the finished object, not given as PyExc_OSError, because calling OSError
  // with an errno may build a subclass. For ENOENT, Py_TYPE is FileNotFoundError.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// Sorts a load failure by what the caller can do about it: system failures become OSError with
// their errno, memory failures MemoryError, and bad rows LoadError. Each branch ends in a throw,
// so the later tests see only the causes that are left.
[[noreturn]] void raise_load_error(const LoadError& error) {
  const std::string text = describe(error);
  if (const auto* open = std::get_if<LoadError::OpenFailure>(&error.cause())) {
    raise_os_error(open->os_error.code, text, error.path());
  }
  if (std::holds_alternative<LoadError::OutOfMemoryOpening>(error.cause())) {
    raise(PyExc_MemoryError, text);
  }
  // std::get throws std::bad_variant_access for any other alternative, so a new kind of cause
  // needs its own branch above this line.
  const FileLoadError& rows = std::get<LoadError::RowsFailure>(error.cause()).error;
  if (rows.out_of_memory() != nullptr) raise(PyExc_MemoryError, text);
  // A read that failed midway is the system's fault and not the row's, so it leaves as OSError
  // like a failed open. The other reader errors, such as a wrong field count or a bad number, fall
  // through to LoadError.
  if (const ReaderError* reader = rows.reader_error();
      reader != nullptr && reader->kind() == ReaderErrorKind::ReadFailure) {
    raise_os_error(std::get<ReaderError::ReadFailure>(reader->detail()).os_error.code, text,
                   error.path());
  }
  raise(exception_types().load_error, text);
}

// os_failure() separates the two families: non-null for a failed system step, null when the image
// itself is at fault, which raises ImageError, a ValueError in Python.
[[noreturn]] void raise_image_error(const ImageError& error) {
  const std::string text = describe(error);
  if (const auto* os = error.os_failure()) {
    // Tested before the errno is used, so that running out of memory surfaces as MemoryError and
    // not as an OSError that blames the path.
    if (os->step == ImageError::Step::OutOfMemory) raise(PyExc_MemoryError, text);
    raise_os_error(os->os_error.code, text, error.path());
  }
  raise(exception_types().image_error, text);
}

// The exception type a failed route raises.
PyObject* route_failure_type(const RouteFailure& failure) {
  const ExceptionTypes& types = exception_types();
  switch (failure.kind()) {
    case RouteFailure::Kind::NoRoute:
      return types.no_route;
    case RouteFailure::Kind::UnknownStart:
    case RouteFailure::Kind::UnknownGoal:
      return types.unknown_node;
    case RouteFailure::Kind::FallingCycle:
      return types.falling_cycle;
    case RouteFailure::Kind::TooLong:
      return types.search_too_long;
    case RouteFailure::Kind::OutOfMemory:
      return PyExc_MemoryError;
    case RouteFailure::Kind::Damaged:
      break;
  }
  return types.image_error;
}

// The exception type and message a failed route raises: the command line's diagnostic.
std::pair<PyObject*, std::string> route_failure_exception(const RouteFailure& failure,
                                                          const Network& network,
                                                          std::string_view start,
                                                          std::string_view goal) {
  return {route_failure_type(failure), describe(failure, network, start, goal)};
}

[[noreturn]] void raise_route_failure(const RouteFailure& failure, const Network& network,
                                      std::string_view start, std::string_view goal) {
  const auto [type, text] = route_failure_exception(failure, network, start, goal);
  raise(type, text);
}

// One route as Python sees it: names, not ids.
struct PyRoute {
  // Owned copies, so a Route stays valid after its network is gone. Python gets a new list at each
  // read of the attribute, so changing that list does not change the Route.
  std::vector<std::string> nodes;
  double cost = 0.0;
  std::size_t hops = 0;
};

// The node named `name`, if any; damage met on the way raises ImageError rather than passing
// for a name no node bears.
std::optional<NodeId> find_node(const Network& network, std::string_view name) {
  try {
    return network.view().find(name);
  } catch (const NetworkDamage& damage) {
    raise_image_error(ImageError::damaged(network.image_path(), damage.check, damage.offset));
  }
}

// Whether a hop leads from `source` to `dest`; damage met raises ImageError, as find_node.
bool hop_joins(const Network& network, NodeId source, NodeId dest) {
  try {
    bool found = false;
    network.view().for_each_hop(source, [&](const Hop& hop) { found |= hop.dest == dest; });
    return found;
  } catch (const NetworkDamage& damage) {
    raise_image_error(ImageError::damaged(network.image_path(), damage.check, damage.offset));
  }
}

// REQUIRES: `route` was found over `network`, because its ids mean nothing in another one. A route
// of nodes a, b, c gives three names and 2 hops.
PyRoute names_of(const Network& network, const Route& route) {
  PyRoute named{{}, route.cost, route.hops()};
  named.nodes.reserve(route.nodes.size());
  for (NodeId id : route.nodes)
    named.nodes.emplace_back(network.name(id));
  return named;
}

// A network and the searcher its single routes share. The searcher keeps its scratch space
// from one route to the next, so route() in a loop does not pay for the whole network each
// time; the mutex lets Python threads call it with the GIL released.
class PyNetwork {
 public:
  // `pickled_path` is where a pickle finds the image again: absolute, so that a worker in
  // another folder opens the same file (messages keep the path as it was given).
  explicit PyNetwork(Network network, std::string pickled_path = {})
      : network_(std::move(network)), pickled_path_(std::move(pickled_path)) {}
  PyNetwork(const PyNetwork&) = delete;
  PyNetwork& operator=(const PyNetwork&) = delete;

  // A reference into this object. Code that must outlive the call, such as PyRouteBatch, copies
  // the Network, which is cheap because copies share one network.
  const Network& network() const noexcept { return network_; }
  const std::string& pickled_path() const noexcept { return pickled_path_; }

  // REQUIRES: the GIL is not held (the lock may wait for another thread's search).
  Expected<Route, RouteFailure> route(std::string_view start, std::string_view goal) {
    // Held through both the creation of the searcher and the search itself, since a Searcher
    // serves one thread at a time. Single routes over one PyNetwork therefore run one after
    // another; the batch calls never come here and do not wait for them.
    std::lock_guard lock(searcher_mutex_);
    // Made at the first single route, so a network used only for batches never pays for this
    // scratch space. Later calls find it ready and reuse it.
    if (!searcher_) searcher_.emplace(network_);
    return searcher_->route(start, goal);
  }

 private:
  Network network_;
  // Empty for a network loaded from link files. Nothing reads it then, because __reduce__ refuses
  // a network without a checksum before it asks for the path.
  std::string pickled_path_;
  // Guards searcher_ alone. network_ and pickled_path_ are not changed after construction, so the
  // accessors read them without the lock.
  std::mutex searcher_mutex_;
  std::optional<Searcher> searcher_;
};

// The exception type of a batch answer's status (never Ok).
PyObject* status_failure_type(RouteStatus status) {
  const ExceptionTypes& types = exception_types();
  switch (status) {
    case RouteStatus::NoRoute:
      return types.no_route;
    case RouteStatus::UnknownStart:
    case RouteStatus::UnknownGoal:
      return types.unknown_node;
    case RouteStatus::FallingCycle:
      return types.falling_cycle;
    case RouteStatus::TooLong:
      return types.search_too_long;
    case RouteStatus::OutOfMemory:
      return PyExc_MemoryError;
    case RouteStatus::Ok:
      break;
  }
  return types.route_error;
}

// "3 pairs" or "1 pair".
std::string counted(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// How many answers of the status array `status` (any shape) have each status: "10 ok, 2
// no_route", the statuses other than ok only where there are some.
std::string status_counts(const py::object& status) {
  const auto codes = status.cast<py::array_t<std::int8_t, py::array::c_style>>();
  std::array<std::size_t, kRouteStatusNames.size()> counts{};
  const std::int8_t* data = codes.data();
  for (py::ssize_t i = 0; i < codes.size(); ++i) {
    const auto code = static_cast<std::size_t>(data[i]);
    if (code < counts.size()) ++counts[code];
  }
  std::string out = std::to_string(counts[0]) + " ok";
  for (std::size_t code = 1; code < counts.size(); ++code) {
    if (counts[code] != 0)
      out += ", " + std::to_string(counts[code]) + " " + std::string(kRouteStatusNames[code]);
  }
  return out;
}

// What a batch keeps in place of its network once unpickled (the network may not travel):
// each answer's names and failure text, and the result lines, made from the live batch.
struct DetachedAnswers {
  std::vector<std::optional<std::vector<std::string>>> routes;  // none for a failed pair
  std::vector<std::string> messages;                            // "" for a pair with a route
  std::string jsonl;
};

// The answers of net.routes(): the pairs' names (owned here, since the answers' failure texts
// and the result lines need them) and the status, cost and hops arrays made once. A batch
// unpickled holds DetachedAnswers instead of its network and answers, and answers alike.
class PyRouteBatch {
 public:
  // `chosen`, for a batch of nearest goals: each start's goal as an index into the set of
  // `goal_count` goals, -1 where none was taken.
  PyRouteBatch(Network network, std::vector<std::string> starts, std::vector<std::string> goals,
               std::vector<Expected<Route, RouteFailure>> answers,
               std::optional<std::vector<std::int64_t>> chosen = std::nullopt,
               std::size_t goal_count = 0)
      : network_(std::move(network)),
        starts_(std::move(starts)),
        goals_(std::move(goals)),
        answers_(std::move(answers)),
        goal_count_(goal_count) {
    if (chosen)
      goal_ = py::array_t<std::int64_t>(static_cast<py::ssize_t>(chosen->size()), chosen->data());
    const auto size = static_cast<py::ssize_t>(answers_.size());
    py::array_t<std::int8_t> status(size);
    py::array_t<double> cost(size);
    py::array_t<std::int32_t> hops(size);
    auto status_out = status.mutable_unchecked<1>();
    auto cost_out = cost.mutable_unchecked<1>();
    auto hops_out = hops.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < size; ++i) {
      const auto& answer = answers_[static_cast<std::size_t>(i)];
      status_out(i) = static_cast<std::int8_t>(status_of(answer));
      cost_out(i) = answer ? answer->cost : std::numeric_limits<double>::quiet_NaN();
      // A route has fewer hops than the network has nodes, which an int32 holds (NodeId).
      hops_out(i) = answer ? static_cast<std::int32_t>(answer->hops()) : -1;
    }
    status_ = std::move(status);
    cost_ = std::move(cost);
    hops_ = std::move(hops);
  }

  std::size_t size() const noexcept { return starts_.size(); }
  const py::object& status() const noexcept { return status_; }
  const py::object& cost() const noexcept { return cost_; }
  const py::object& hops() const noexcept { return hops_; }
  const std::vector<std::string>& starts() const noexcept { return starts_; }
  const std::vector<std::string>& goals() const noexcept { return goals_; }
  const py::object& goal() const noexcept { return goal_; }

  // Answer `index`: its Route, or the RouteError that Network.route would raise, unraised.
  py::object item(py::ssize_t index) const {
    const std::size_t i = checked(index);
    if (const auto failure = failure_of(i))
      return py::reinterpret_borrow<py::object>(failure->first)(py::str(failure->second));
    return py::cast(route_at(i));
  }

  std::vector<std::string> route(py::ssize_t index) const {
    const std::size_t i = checked(index);
    if (const auto failure = failure_of(i)) raise(failure->first, failure->second);
    return route_at(i).nodes;
  }

  // Each route's names, or None where there is none: the pandas frame's route column.
  py::list route_lists() const {
    py::list lists(size());
    for (std::size_t i = 0; i < size(); ++i) {
      if (detached_ ? detached_->routes[i].has_value() : answers_[i].has_value()) {
        lists[i] = py::cast(route_at(i).nodes);
      } else {
        lists[i] = py::none();
      }
    }
    return lists;
  }

  std::string to_jsonl() const {
    if (detached_) return detached_->jsonl;
    std::string out;
    // A nearest batch writes its lines as orvane-query --nearest does: no goal where none.
    const bool nearest = !goal_.is_none();
    for (std::size_t i = 0; i < answers_.size(); ++i) {
      if (nearest) {
        append_nearest_result(out, ResultFormat::Jsonl, *network_, starts_[i], goals_[i],
                              answers_[i]);
      } else {
        append_result(out, ResultFormat::Jsonl, *network_, starts_[i], goals_[i], answers_[i]);
      }
    }
    return out;
  }

  std::string repr() const {
    std::string out = "<orvane.RouteBatch of ";
    if (goal_.is_none()) {
      out += counted(size(), "pair");
    } else {
      out += counted(size(), "start") + " to the nearest of " + counted(goal_count_, "goal");
    }
    return out + ": " + status_counts(status_) + ">";
  }

  // What pickle keeps: the names, the arrays as they are (bits and all), and each answer's
  // route names and failure text, so that no network is needed to unpickle.
  py::tuple state() const {
    py::list routes = route_lists();
    std::vector<std::string> messages(size());
    for (std::size_t i = 0; i < size(); ++i) {
      if (const auto failure = failure_of(i)) messages[i] = failure->second;
    }
    return py::make_tuple(starts_, goals_, status_, cost_, hops_, goal_, goal_count_, routes,
                          messages, py::bytes(to_jsonl()));
  }

  // The batch state() kept; raises ValueError for a state no batch could have made.
  static std::unique_ptr<PyRouteBatch> from_state(const py::tuple& state) {
    if (state.size() != 10) throw py::value_error("not a pickled orvane.RouteBatch");
    auto batch = std::unique_ptr<PyRouteBatch>(new PyRouteBatch());
    batch->starts_ = state[0].cast<std::vector<std::string>>();
    batch->goals_ = state[1].cast<std::vector<std::string>>();
    batch->status_ = state[2].cast<py::array_t<std::int8_t, py::array::c_style>>();
    batch->cost_ = state[3].cast<py::array_t<double, py::array::c_style>>();
    batch->hops_ = state[4].cast<py::array_t<std::int32_t, py::array::c_style>>();
    if (!state[5].is_none())
      batch->goal_ = state[5].cast<py::array_t<std::int64_t, py::array::c_style>>();
    batch->goal_count_ = state[6].cast<std::size_t>();
    DetachedAnswers detached;
    for (py::handle route : state[7].cast<py::list>()) {
      if (route.is_none()) {
        detached.routes.emplace_back();
      } else {
        detached.routes.emplace_back(route.cast<std::vector<std::string>>());
      }
    }
    detached.messages = state[8].cast<std::vector<std::string>>();
    detached.jsonl = state[9].cast<std::string>();
    batch->detached_ = std::move(detached);
    batch->check_state();
    return batch;
  }

 private:
  PyRouteBatch() = default;

  // An unpickled state's parts agree: one of each for every pair, and valid statuses.
  void check_state() const {
    const std::size_t n = size();
    const auto codes = status_.cast<py::array_t<std::int8_t, py::array::c_style>>();
    const auto length = [](const py::object& array) {
      return static_cast<std::size_t>(py::len(array));
    };
    bool fits = goals_.size() == n && length(status_) == n && length(cost_) == n &&
                length(hops_) == n && (goal_.is_none() || length(goal_) == n) &&
                detached_->routes.size() == n && detached_->messages.size() == n;
    for (std::size_t i = 0; fits && i < n; ++i) {
      const std::int8_t code = codes.data()[i];
      fits = code >= 0 && static_cast<std::size_t>(code) < kRouteStatusNames.size() &&
             (code == 0) == detached_->routes[i].has_value();
    }
    if (!fits) throw py::value_error("not a pickled orvane.RouteBatch: its parts disagree");
  }

  std::int8_t status_code(std::size_t i) const {
    return status_.cast<py::array_t<std::int8_t, py::array::c_style>>().data()[i];
  }

  // Pair i's route. REQUIRES: it has one.
  PyRoute route_at(std::size_t i) const {
    if (!detached_) return names_of(*network_, *answers_[i]);
    const auto costs = cost_.cast<py::array_t<double, py::array::c_style>>();
    const auto hops = hops_.cast<py::array_t<std::int32_t, py::array::c_style>>();
    return PyRoute{*detached_->routes[i], costs.data()[i],
                   static_cast<std::size_t>(hops.data()[i])};
  }

  // The exception of answer i, if it failed: a nearest batch's failures name the set.
  std::optional<std::pair<PyObject*, std::string>> failure_of(std::size_t i) const {
    if (detached_) {
      const auto code = static_cast<RouteStatus>(status_code(i));
      if (code == RouteStatus::Ok) return std::nullopt;
      return std::pair{status_failure_type(code), detached_->messages[i]};
    }
    if (answers_[i]) return std::nullopt;
    const RouteFailure& failure = answers_[i].error();
    if (goal_.is_none()) return route_failure_exception(failure, *network_, starts_[i], goals_[i]);
    return std::pair{route_failure_type(failure),
                     describe_nearest(failure, *network_, starts_[i], goal_count_)};
  }

  // Python's indexing: -1 is the last answer.
  std::size_t checked(py::ssize_t index) const {
    const auto size = static_cast<py::ssize_t>(this->size());
    if (index < 0) index += size;
    if (index < 0 || index >= size) throw py::index_error("route index out of range");
    return static_cast<std::size_t>(index);
  }

  std::optional<Network> network_;  // none once unpickled
  std::vector<std::string> starts_;
  std::vector<std::string> goals_;
  std::vector<Expected<Route, RouteFailure>> answers_;  // empty once unpickled
  std::optional<DetachedAnswers> detached_;
  std::size_t goal_count_ = 0;
  py::object status_;
  py::object cost_;
  py::object hops_;
  py::object goal_ = py::none();
};

// The answers of net.costs(): every start to every goal, as 2-D arrays of status, cost and hops
// made once, and each route on demand.
class PyRouteMatrix {
 public:
  // REQUIRES: `matrix` has one row for each start and one column for each goal, in the same order,
  // since route() uses its indices to pick names; and the GIL is held.
  PyRouteMatrix(Network network, std::vector<std::string> starts, std::vector<std::string> goals,
                RouteMatrix matrix)
      : network_(std::move(network)),
        starts_(std::move(starts)),
        goals_(std::move(goals)),
        matrix_(std::move(matrix)) {
    const auto rows = static_cast<py::ssize_t>(matrix_.rows);
    const auto columns = static_cast<py::ssize_t>(matrix_.columns);
    // The shape is (starts, goals), so status[i, j] in Python is the answer from starts[i] to
    // goals[j]. With 2 starts and 3 goals, each array holds 6 entries.
    py::array_t<std::int8_t> status({rows, columns});
    py::array_t<double> cost({rows, columns});
    py::array_t<std::int32_t> hops({rows, columns});
    auto status_out = status.mutable_unchecked<2>();
    auto cost_out = cost.mutable_unchecked<2>();
    auto hops_out = hops.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < rows; ++i) {
      for (py::ssize_t j = 0; j < columns; ++j) {
        const auto& answer = matrix_.at(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
        status_out(i, j) = static_cast<std::int8_t>(status_of(answer));
        // The same marks as in PyRouteBatch, NaN for the cost and -1 for the hops, so code that
        // reads one kind of result can read the other.
        cost_out(i, j) = answer ? answer->cost : std::numeric_limits<double>::quiet_NaN();
        hops_out(i, j) = answer ? static_cast<std::int32_t>(answer->hops()) : -1;
      }
    }
    status_ = std::move(status);
    cost_ = std::move(cost);
    hops_ = std::move(hops);
  }

  py::tuple shape() const { return py::make_tuple(matrix_.rows, matrix_.columns); }
  std::string repr() const {
    return "<orvane.RouteMatrix of " + counted(matrix_.rows, "start") + " by " +
           counted(matrix_.columns, "goal") + ": " + status_counts(status_) + ">";
  }
  const py::object& status() const noexcept { return status_; }
  const py::object& cost() const noexcept { return cost_; }
  const py::object& hops() const noexcept { return hops_; }
  const std::vector<std::string>& starts() const noexcept { return starts_; }
  const std::vector<std::string>& goals() const noexcept { return goals_; }

  // Each row's routes: the names, or None where there is none (the pandas frame's routes).
  py::list route_lists() const {
    py::list rows(matrix_.rows);
    for (std::size_t i = 0; i < matrix_.rows; ++i) {
      py::list row(matrix_.columns);
      for (std::size_t j = 0; j < matrix_.columns; ++j) {
        const auto& answer = matrix_.at(i, j);
        if (answer) {
          row[j] = py::cast(names_of(network_, *answer).nodes);
        } else {
          row[j] = py::none();
        }
      }
      rows[i] = std::move(row);
    }
    return rows;
  }

  std::vector<std::string> route(py::ssize_t row, py::ssize_t column) const {
    // Each index is checked against its own dimension, and the word passed here names the wrong
    // one in the message, as in "column out of range".
    const std::size_t i = checked(row, matrix_.rows, "row");
    const std::size_t j = checked(column, matrix_.columns, "column");
    const auto& answer = matrix_.at(i, j);
    if (!answer) raise_route_failure(answer.error(), network_, starts_[i], goals_[j]);
    return names_of(network_, *answer).nodes;
  }

 private:
  // Python's indexing: -1 is the last.
  static std::size_t checked(py::ssize_t index, std::size_t count, const char* what) {
    const auto size = static_cast<py::ssize_t>(count);
    if (index < 0) index += size;
    if (index < 0 || index >= size) throw py::index_error(std::string(what) + " out of range");
    return static_cast<std::size_t>(index);
  }

  // A copy that shares the loaded network. It keeps the names readable for route() even when
  // Python has dropped the Network object that made this matrix.
  Network network_;
  std::vector<std::string> starts_;
  std::vector<std::string> goals_;
  RouteMatrix matrix_;
  py::object status_;
  py::object cost_;
  py::object hops_;
};

// A given count is used as it is, with no upper limit. For None the number of hardware threads is
// taken; hardware_concurrency() may return 0 when it cannot tell, hence the floor of 1.
unsigned threads_for(std::optional<unsigned> jobs) {
  if (jobs && *jobs == 0) throw py::value_error("jobs must be at least 1");
  return jobs ? *jobs : std::max(1U, std::thread::hardware_concurrency());
}

// A batch call's `progress`: a callable taking (done, total), or None. The engine counts the
// pairs delivered on its own thread; the callable is called on the calling thread, with the
// GIL, from finish_honouring_signals.
class BatchProgress {
 public:
  // Raises TypeError for a `callback` that is neither None nor callable, before any work.
  BatchProgress(py::object callback, std::uint64_t total) : total_(total) {
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
      throw py::type_error("progress must be None or a callable taking (done, total), not " +
                           type_name(callback));
    if (!callback.is_none()) callback_ = std::move(callback);
  }
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // What the engine calls after each run of deliveries. Lives as long as this object.
  std::function<void(std::uint64_t)> counter() {
    return
        [this](std::uint64_t delivered) { delivered_.store(delivered, std::memory_order_relaxed); };
  }
  // REQUIRES: the GIL is held. Calls the callable if kEvery has passed since the last call;
  // raises what it raises.
  void report_if_due() {
    if (!callback_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kEvery) return;
    last_ = now;
    callback_(delivered_.load(std::memory_order_relaxed), total_);
  }
  // REQUIRES: the GIL is held. The last call, once the batch has delivered `done` pairs.
  void report_end(std::uint64_t done) {
    if (callback_) callback_(done, total_);
  }

 private:
  static constexpr std::chrono::milliseconds kEvery{100};
  py::object callback_;
  std::uint64_t total_;
  std::atomic<std::uint64_t> delivered_{0};
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// What every batch call hands the engine: its threads, one window for the whole batch (so
// that pairs sharing a start share a search), the stop flag and the progress counter.
BatchOptions batch_options(unsigned threads, std::size_t pairs, const std::atomic<bool>& stop,
                           BatchProgress& progress) {
  BatchOptions options;
  options.jobs = threads;
  options.window = std::clamp<std::size_t>(pairs, 1, std::size_t{1} << 31);
  options.stop = &stop;
  options.progress = progress.counter();
  return options;
}

// Runs `batch` over `network` to its end with the GIL released, waking every few milliseconds
// to let Python see a signal and to report progress: Ctrl-C, or an exception the progress
// callable raises, stops the batch (the threads finish the search they are in) and raises. An
// image written to in place meanwhile raises ImageError: the answers may be another file's.
// Every batch call ends here, so none runs on past Ctrl-C.
Expected<std::uint64_t, BatchEnd> finish_honouring_signals(const Network& network, PairBatch& batch,
                                                           std::atomic<bool>& stop,
                                                           BatchProgress& progress) {
  for (;;) {
    bool done = false;
    {
      py::gil_scoped_release release;
      done = batch.wait_for(std::chrono::milliseconds(20));
    }
    if (done) break;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      progress.report_if_due();
    } catch (...) {
      stop = true;
      {
        py::gil_scoped_release release;
        (void)batch.finish();
      }
      throw;
    }
  }
  Expected<std::uint64_t, BatchEnd> end = unexpected(BatchEnd::stopped(0));
  {
    py::gil_scoped_release release;
    end = batch.finish();
  }
  if (auto same = check_image_unchanged(network); !same) raise_image_error(same.error());
  if (end) progress.report_end(*end);
  return end;
}

// Raises what a batch of pairs that ended early at `end` raises: the damage it met, as
// orvane-query stops at damage too, or MemoryError.
void raise_batch_end(const Network& network, const BatchEnd& end) {
  const BatchEnd::Detail& detail = end.detail();
  if (const auto* damaged = std::get_if<BatchEnd::Damaged>(&detail))
    raise_route_failure(damaged->failure, network, damaged->start, damaged->goal);
  if (const auto* short_of = std::get_if<BatchEnd::OutOfMemory>(&detail))
    raise(PyExc_MemoryError, "out of memory while answering the pairs: " +
                                 describe_failed_request(short_of->requested));
}

// The answers of the `count` pairs that add_pairs(PairBatch&) adds (with the GIL released) on
// the library's engine, in input order.
template <typename AddPairs>
std::vector<RouteAnswer> answers_of(const Network& network, std::size_t count, AddPairs&& add_pairs,
                                    unsigned threads, py::object progress_callback) {
  std::vector<RouteAnswer> answers(count, unexpected(RouteFailure::no_route()));
  AnswersInPlace sink(answers);
  std::atomic<bool> stop{false};
  BatchProgress progress(std::move(progress_callback), count);
  PairBatch batch(network, sink, batch_options(threads, count, stop, progress));
  {
    py::gil_scoped_release release;
    add_pairs(batch);
  }
  const Expected<std::uint64_t, BatchEnd> end =
      finish_honouring_signals(network, batch, stop, progress);
  if (!end) raise_batch_end(network, end.error());
  return answers;
}

// The batch of the pairs (start_names[i], goal_names[i]).
std::unique_ptr<PyRouteBatch> batch_of(const Network& network, std::vector<std::string> start_names,
                                       std::vector<std::string> goal_names, unsigned threads,
                                       py::object progress) {
  std::vector<RouteAnswer> answers = answers_of(
      network, start_names.size(),
      [&](PairBatch& batch) {
        for (std::size_t i = 0; i < start_names.size(); ++i)
          batch.add(start_names[i], goal_names[i]);
      },
      threads, std::move(progress));
  return std::make_unique<PyRouteBatch>(network, std::move(start_names), std::move(goal_names),
                                        std::move(answers));
}

// Every start to every goal, as the pairs of the matrix row by row on the same engine (one
// search a distinct start, since the window holds them all).
std::unique_ptr<PyRouteMatrix> matrix_of(const Network& network,
                                         std::vector<std::string> start_names,
                                         std::vector<std::string> goal_names, unsigned threads,
                                         py::object progress) {
  RouteMatrix matrix{start_names.size(), goal_names.size(),
                     answers_of(
                         network, start_names.size() * goal_names.size(),
                         [&](PairBatch& batch) {
                           for (const std::string& start : start_names) {
                             for (const std::string& goal : goal_names)
                               batch.add(start, goal);
                           }
                         },
                         threads, std::move(progress))};
  return std::make_unique<PyRouteMatrix>(network, std::move(start_names), std::move(goal_names),
                                         std::move(matrix));
}

// For each start, the nearest of `goal_names` (the engine's nearest mode, so Ctrl-C stops it
// too), as a RouteBatch whose goals are the goals chosen.
std::unique_ptr<PyRouteBatch> nearest_of(const Network& network,
                                         std::vector<std::string> start_names,
                                         const std::vector<std::string>& goal_names,
                                         unsigned threads, py::object progress_callback) {
  // Each answer and the first index of the goal it chose.
  class Chosen final : public BatchSink {
   public:
    Chosen(std::vector<RouteAnswer>& answers, std::vector<std::int64_t>& chosen,
           const std::vector<std::string>& goals)
        : answers_(answers), chosen_(chosen) {
      for (std::size_t i = 0; i < goals.size(); ++i)
        first_index_.try_emplace(goals[i], static_cast<std::int64_t>(i));
    }
    bool deliver(std::uint64_t index, const RoutePair& pair, RouteAnswer& answer,
                 std::string_view) override {
      const auto i = static_cast<std::size_t>(index);
      chosen_[i] = answer ? first_index_.at(pair.goal) : -1;
      answers_[i] = std::move(answer);
      return true;
    }

   private:
    std::vector<RouteAnswer>& answers_;
    std::vector<std::int64_t>& chosen_;
    std::unordered_map<std::string_view, std::int64_t> first_index_;
  };
  std::vector<RouteAnswer> answers(start_names.size(), unexpected(RouteFailure::no_route()));
  std::vector<std::int64_t> chosen(start_names.size(), -1);
  Chosen sink(answers, chosen, goal_names);
  std::atomic<bool> stop{false};
  BatchProgress progress(std::move(progress_callback), start_names.size());
  BatchOptions options = batch_options(threads, start_names.size(), stop, progress);
  options.nearest = true;
  options.nearest_of.assign(goal_names.begin(), goal_names.end());
  PairBatch batch(network, sink, options);
  {
    py::gil_scoped_release release;
    for (const std::string& start : start_names)
      batch.add(start, {});
  }
  const Expected<std::uint64_t, BatchEnd> end =
      finish_honouring_signals(network, batch, stop, progress);
  if (!end) {
    const BatchEnd::Detail& detail = end.error().detail();
    if (const auto* damaged = std::get_if<BatchEnd::Damaged>(&detail))
      raise(exception_types().image_error,
            describe_nearest(damaged->failure, network, damaged->start, goal_names.size()));
    if (const auto* short_of = std::get_if<BatchEnd::OutOfMemory>(&detail))
      raise(PyExc_MemoryError, "out of memory while answering the starts: " +
                                   describe_failed_request(short_of->requested));
  }
  std::vector<std::string> chosen_names(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i] >= 0) chosen_names[i] = goal_names[static_cast<std::size_t>(chosen[i])];
  }
  return std::make_unique<PyRouteBatch>(network, std::move(start_names), std::move(chosen_names),
                                        std::move(answers), std::move(chosen), goal_names.size());
}

// Where a name was given, for messages: "goal", "starts[3]", "hops[2][0]".
struct NamePlace {
  NamePlace(std::string argument_name, std::optional<std::size_t> at = std::nullopt)
      : argument(std::move(argument_name)), index(at) {}

  std::string argument;
  std::optional<std::size_t> index;

  std::string text() const {
    return index ? argument + "[" + std::to_string(*index) + "]" : argument;
  }
};

// The UnicodeEncodeError being raised, remade to say where the name was given.
[[noreturn]] void raise_unencodable(const NamePlace& place) {
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  py::error_already_set error;  // takes the error being raised, and clears it
  const py::object value = error.value();
  Py_ssize_t start = 0;
  Py_ssize_t end = 0;
  py::object text = py::reinterpret_steal<py::object>(PyUnicodeEncodeError_GetObject(value.ptr()));
  py::object reason =
      py::reinterpret_steal<py::object>(PyUnicodeEncodeError_GetReason(value.ptr()));
  if (!text || !reason || PyUnicodeEncodeError_GetStart(value.ptr(), &start) != 0 ||
      PyUnicodeEncodeError_GetEnd(value.ptr(), &end) != 0) {
    throw py::error_already_set();
  }
  const std::string why = py::str(reason).cast<std::string>() + " in " + place.text() +
                          " (a node name must be UTF-8 text)";
  const py::object remade =
      py::reinterpret_borrow<py::object>(PyExc_UnicodeEncodeError)("utf-8", text, start, end, why);
  PyErr_SetObject(PyExc_UnicodeEncodeError, remade.ptr());
  throw py::error_already_set();
}

// The one rule for every argument that names a node. Returns the UTF-8 bytes of `name`, which
// live as long as `name` does. Raises TypeError for anything but a str (bytes too: names are
// text, so bytes would pass only where a call happened to take them) and UnicodeEncodeError
// for a str with a lone surrogate, which has no UTF-8 form; both say `place`.
std::string_view name_text(py::handle name, const NamePlace& place) {
  if (!PyUnicode_Check(name.ptr())) {
    throw py::type_error(place.text() + " must be a str, not " + type_name(name) +
                         ": node names are str");
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
  if (data == nullptr) raise_unencodable(place);
  return {data, static_cast<std::size_t>(size)};
}

// Every name of the iterable `names`, given as `argument`, each by name_text's rule. A str or
// bytes is refused with TypeError: it iterates, but its characters are no list of names.
std::vector<std::string> names_text(py::handle names, const std::string& argument) {
  if (PyUnicode_Check(names.ptr()) || PyBytes_Check(names.ptr()) ||
      PyByteArray_Check(names.ptr())) {
    throw py::type_error(argument + " takes an iterable of names (str), not a " + type_name(names) +
                         ": put a single name in a list");
  }
  py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(names.ptr()));
  if (!iterator) {
    PyErr_Clear();
    throw py::type_error(argument + " takes an iterable of names (str), not " + type_name(names));
  }
  std::vector<std::string> out;
  if (const Py_ssize_t hint = PyObject_LengthHint(names.ptr(), 0); hint > 0) {
    out.reserve(static_cast<std::size_t>(hint));
  } else if (hint < 0) {
    throw py::error_already_set();
  }
  NamePlace place{argument, 0};
  while (py::object name = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()))) {
    place.index = out.size();
    out.emplace_back(name_text(name, place));
    // Millions of names take a while to read: Ctrl-C need not wait for the last.
    if ((out.size() & 0xFFFF) == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  return out;
}

// The (source, dest) names of each pair of `hops`, by names_text's rule ("hops[2][0]").
std::vector<std::pair<std::string, std::string>> hop_pairs(py::handle hops) {
  if (PyUnicode_Check(hops.ptr()) || PyBytes_Check(hops.ptr()) || PyByteArray_Check(hops.ptr()) ||
      !py::isinstance<py::iterable>(hops)) {
    throw py::type_error("hops takes an iterable of (source, dest) pairs of names, not a " +
                         type_name(hops));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (py::handle pair : hops) {
    const std::string place = "hops[" + std::to_string(pairs.size()) + "]";
    std::vector<std::string> ends = names_text(pair, place);
    if (ends.size() != 2) {
      throw py::value_error(place + " is no (source, dest) pair of names: it holds " +
                            std::to_string(ends.size()));
    }
    pairs.emplace_back(std::move(ends[0]), std::move(ends[1]));
  }
  return pairs;
}

std::unique_ptr<PyNetwork> load(const std::filesystem::path& gateway_file,
                                const std::filesystem::path& satellite_file,
                                const std::filesystem::path& user_file) {
  LinkFiles files{gateway_file.string(), satellite_file.string(), user_file.string()};
  // The optional lets the result be built inside the block without the GIL and outlive it. Below,
  // the first star opens the optional and the second the Expected.
  std::optional<Expected<Network, LoadError>> loaded;
  {
    py::gil_scoped_release release;
    loaded.emplace(load_network(files));
  }
  if (!*loaded) raise_load_error(loaded->error());
  // No pickled path is passed: a network from link files has no image to find again.
  return std::make_unique<PyNetwork>(std::move(**loaded));
}

Network opened(const std::string& path, bool into_memory = false) {
  std::optional<Expected<Network, ImageError>> opened;
  {
    py::gil_scoped_release release;
    opened.emplace(open_image(path, ImageOpenOptions{.into_memory = into_memory}));
  }
  if (!*opened) raise_image_error(opened->error());
  return std::move(**opened);
}

std::unique_ptr<PyNetwork> open(const std::filesystem::path& image_path, bool into_memory) {
  Network network = opened(image_path.string(), into_memory);
  std::error_code ignored;  // without a current folder, the path as given
  std::filesystem::path absolute = std::filesystem::absolute(image_path, ignored);
  return std::make_unique<PyNetwork>(std::move(network),
                                     absolute.empty() ? image_path.string() : absolute.string());
}

// What unpickling calls: the image must still be the one that was pickled.
std::unique_ptr<PyNetwork> open_checked(const std::string& image_path, std::uint64_t checksum) {
  Network network = opened(image_path);
  // Compares an optional with a plain value: one that holds nothing counts as different, so a
  // missing checksum is refused as well.
  if (network.image_checksum() != checksum) {
    raise(exception_types().image_error,
          "image " + quoted_form(image_path) + " has changed since the network was pickled: " +
              "its checksum was " + std::to_string(checksum) + ", now " +
              std::to_string(network.image_checksum().value_or(0)));
  }
  // The path came out of a pickle and is passed on unchanged, so the network can be pickled again
  // from this process.
  return std::make_unique<PyNetwork>(std::move(network), image_path);
}

// One line: start -> goal, cost and hops (the names in the quoted form messages use).
std::string route_repr(const PyRoute& route) {
  std::string out = "<orvane.Route ";
  if (route.nodes.empty()) {
    out += "of no nodes";
  } else {
    out += quoted_form(route.nodes.front()) + " -> " + quoted_form(route.nodes.back());
  }
  return out + ", cost " + py::repr(py::float_(route.cost)).cast<std::string>() + ", " +
         counted(route.hops, "hop") + ">";
}

// One line: where the network came from, its size, and what was taken out of it.
std::string network_repr(const Network& network) {
  std::string out = "<orvane.Network from ";
  if (!network.image_path().empty()) {
    out += "image " + quoted_form(network.image_path());
  } else {
    out += "link files";
    const char* separator = " ";
    for (LinkFileKind file : {LinkFileKind::Gateway, LinkFileKind::Satellite, LinkFileKind::User}) {
      out += separator + quoted_form(network.file_path(file));
      separator = ", ";
    }
  }
  out += ": " + counted(network.node_count(), "node") + ", " + counted(network.hop_count(), "hop");
  if (const PartsTakenOut parts = network.parts_taken_out(); parts != PartsTakenOut{})
    out += ", without " + describe(parts);
  return out + ">";
}

PyObject* new_exception(py::module_& module, const char* name, const char* doc, PyObject* base) {
  // The part before the last dot becomes the type's __module__, so tracebacks and pickles name the
  // package orvane and not the compiled module inside it.
  const std::string qualified = std::string("orvane.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (type == nullptr) throw py::error_already_set();
  // Gives the module a reference of its own. The one that PyErr_NewExceptionWithDoc returned stays
  // with the caller's table and is never released.
  module.add_object(name, py::reinterpret_borrow<py::object>(type));
  return type;
}

void add_exceptions(py::module_& m) {
  ExceptionTypes& types = exception_types();
  // Must be made before the next four types, which take it as their base; while it is null they
  // would silently derive from Exception instead.
  types.route_error = new_exception(
      m, "RouteError",
      "No route from the start to the goal; the message is the command line's diagnostic.",
      PyExc_Exception);
  types.no_route = new_exception(
      m, "NoRoute", "Every node reachable from the start was searched without meeting the goal.",
      types.route_error);
  types.unknown_node = new_exception(m, "UnknownNode",
                                     "No node of the network bears the start's or the goal's name.",
                                     types.route_error);
  types.falling_cycle =
      new_exception(m, "FallingCycle",
                    "A cycle of negative ranges lowered the cost of a node already on the route.",
                    types.route_error);
  types.search_too_long =
      new_exception(m, "SearchTooLong",
                    "Negative ranges kept lowering costs until the search passed its step limit.",
                    types.route_error);
  types.load_error = new_exception(
      m, "LoadError",
      "A link file's rows did not load; the message names the file, line, byte and column.",
      PyExc_ValueError);
  types.image_error = new_exception(
      m, "ImageError",
      "An image file is malformed, damaged where a search read it, or changed since pickling.",
      PyExc_ValueError);
}

// ---- Pairs files: orvane-query's reader, for the Dask face (orvane.read_pairs) -----------------
// Kept apart from the rest of the binding so that it merges as one piece.

// orvane.PairsError, made at import and kept for the life of the process, as the others.
PyObject*& pairs_error_type() {
  static PyObject* type = nullptr;
  return type;
}

// The pairs a file held up to its end or its first bad row, every name in one buffer so that a
// row costs no allocation of its own; `ends[2i]` and `ends[2i + 1]` end pair i's start and goal.
struct PairsRead {
  std::string names;
  std::vector<std::size_t> ends;
  std::optional<std::string> error;  // the reader's diagnostic, when a row was bad
};

// Reads every pair of `reader`; needs no GIL.
PairsRead read_all_pairs(QueryPairReader& reader) {
  PairsRead read;
  for (;;) {
    QueryPair pair;
    const QueryPairReader::Outcome outcome = reader.next(pair);
    if (outcome == QueryPairReader::Outcome::End) return read;
    if (outcome == QueryPairReader::Outcome::Error) {
      read.error = describe(reader.error(), reader.path());
      return read;
    }
    read.names.append(pair.start);
    read.ends.push_back(read.names.size());
    read.names.append(pair.goal);
    read.ends.push_back(read.names.size());
  }
}

// Every pair's start (`second` false) or goal, as a list of str; the reader has checked that
// every name is UTF-8.
py::list names_list(const PairsRead& read, bool second) {
  const std::size_t count = read.ends.size() / 2;
  py::list names(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 2 * i + (second ? 1 : 0);
    const std::size_t begin = at == 0 ? 0 : read.ends[at - 1];
    PyObject* name = PyUnicode_FromStringAndSize(read.names.data() + begin,
                                                 static_cast<Py_ssize_t>(read.ends[at] - begin));
    if (name == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(i), name);
  }
  return names;
}

// orvane.read_pairs: (starts, goals), two lists of str in the file's order, read by
// orvane-query's rules in one pass with the GIL released. "-" is standard input, as for
// orvane-query. A file that does not open raises OSError with orvane-query's message; a bad row
// raises PairsError with the reader's diagnostic, holding the pairs before it.
py::tuple read_pairs(const std::filesystem::path& source,
                     const std::pair<std::string, std::string>& columns) {
  const std::string path = source.string();
  if (columns.first.empty() || columns.second.empty() || columns.first == columns.second)
    throw py::value_error("columns takes two different, non-empty column names");
  std::optional<Expected<QueryPairReader, OsError>> reader;
  PairsRead read;
  {
    py::gil_scoped_release release;
    const PairColumns names{columns.first, columns.second};
    reader.emplace(path == "-" ? QueryPairReader::open_copy(STDIN_FILENO, path, names)
                               : QueryPairReader::open(path, names));
    if (*reader) read = read_all_pairs(**reader);
  }
  if (!*reader) {
    raise_os_error(
        reader->error().code,
        "cannot open the pairs file " + quoted_form(path) + ": " + describe(reader->error()), path);
  }
  py::list starts = names_list(read, false);
  py::list goals = names_list(read, true);
  if (read.error) {
    py::object error = py::reinterpret_borrow<py::object>(pairs_error_type())(*read.error);
    error.attr("starts") = std::move(starts);
    error.attr("goals") = std::move(goals);
    PyErr_SetObject(pairs_error_type(), error.ptr());
    throw py::error_already_set();
  }
  return py::make_tuple(std::move(starts), std::move(goals));
}

// What orvane-query would say of the image at `path` before it reads a pair: None when it
// opens, else (exit status, message). The status is orvane-query's rule: 1 for a file the
// system would not open or that is no regular file, 101 (a fatal stop) for the rest.
py::object query_image_failure(const std::filesystem::path& image_path) {
  const std::string path = image_path.string();
  std::optional<Expected<Network, ImageError>> opened;
  {
    py::gil_scoped_release release;
    opened.emplace(open_image(path));
  }
  if (*opened) return py::none();
  const ImageError& error = opened->error();
  return py::make_tuple(error.not_opened() ? 1 : 101, describe(error));
}

void add_pairs_reader(py::module_& m) {
  pairs_error_type() = new_exception(
      m, "PairsError",
      "A pairs file broke orvane-query's rules; the message is its diagnostic (file, line, byte, "
      "record and column), and starts and goals hold the pairs read before the bad row.",
      PyExc_ValueError);
  m.def("read_pairs", &read_pairs, py::arg("path"),
        py::arg("columns") = std::pair<std::string, std::string>("Start", "Goal"),
        "Reads a pairs file (a CSV whose header names the two columns, orvane-query's rules) "
        "and returns (starts, goals), two lists of str in the file's order; \"-\" is standard "
        "input. Raises orvane.PairsError for a bad header or row, OSError for a file that does "
        "not open.");
  m.def("_query_image_failure", &query_image_failure, py::arg("image_path"),
        "None if the image opens, else orvane-query's (exit status, message) for it.");
}

// ---- End of the pairs files' block ------------------------------------------------------------

// ---- Series: one batch of pairs at every snapshot of a manifest ---------------------------------
// Kept apart from the rest of the binding so that it merges as one piece.

// orvane.SeriesError, made at import and kept for the life of the process, as the others.
PyObject*& series_error_type() {
  static PyObject* type = nullptr;
  return type;
}

// A manifest that did not open is an OSError (FileNotFoundError for ENOENT), as is a failed
// read; every other fault is SeriesError with the library's line.
[[noreturn]] void raise_series_error(const SeriesError& error) {
  const std::string text = describe(error);
  if (const auto* open = std::get_if<SeriesError::OpenFailure>(&error.detail()))
    raise_os_error(open->os_error.code, text, error.path());
  if (const auto* reader = std::get_if<SeriesError::Reader>(&error.detail());
      reader != nullptr && reader->error.kind() == ReaderErrorKind::ReadFailure) {
    raise_os_error(std::get<ReaderError::ReadFailure>(reader->error.detail()).os_error.code, text,
                   error.path());
  }
  raise(series_error_type(), text);
}

// Texts one after another in one block: text i is bytes[ends[i], ends[i + 1]).
struct TextRun {
  std::string bytes;
  std::vector<std::uint64_t> ends{0};

  std::size_t size() const noexcept { return ends.size() - 1; }
  std::string_view at(std::size_t i) const noexcept {
    return std::string_view(bytes).substr(ends[i], ends[i + 1] - ends[i]);
  }
  void push(std::string_view text) {
    bytes.append(text);
    ends.push_back(bytes.size());
  }
};

// The answers of Series.routes(): arrays of time by pair, and what outlives each snapshot's
// network: each failure's message, and each route as ids into one table of the names the
// routes met, so that no network stays open. The result lines follow from these.
class PySeriesBatch {
 public:
  PySeriesBatch(std::vector<double> times, std::vector<std::string> time_texts,
                std::vector<std::string> starts, std::vector<std::string> goals)
      : times_(std::move(times)),
        time_texts_(std::move(time_texts)),
        starts_(std::move(starts)),
        goals_(std::move(goals)) {
    const auto rows = static_cast<py::ssize_t>(times_.size());
    const auto columns = static_cast<py::ssize_t>(starts_.size());
    status_ = py::array_t<std::int8_t>({rows, columns});
    cost_ = py::array_t<double>({rows, columns});
    hops_ = py::array_t<std::int32_t>({rows, columns});
    changed_ = py::array_t<bool>({rows, columns});
  }
  PySeriesBatch(const PySeriesBatch&) = delete;
  PySeriesBatch& operator=(const PySeriesBatch&) = delete;

  std::size_t snapshots() const noexcept { return times_.size(); }
  std::size_t pairs() const noexcept { return starts_.size(); }
  std::size_t cell(std::size_t t, std::size_t i) const noexcept { return t * pairs() + i; }

  // Records answer i of snapshot t, which comes after every answer before it in time and
  // input order; `message` is its failure's text. Needs no GIL. Throws std::bad_alloc only.
  void record(std::size_t t, std::size_t i, const Network& network, const RouteAnswer& answer,
              std::string_view message) {
    const std::size_t at = cell(t, i);
    status_.mutable_data()[at] = static_cast<std::int8_t>(status_of(answer));
    const double cost = answer ? answer->cost : std::numeric_limits<double>::quiet_NaN();
    cost_.mutable_data()[at] = cost;
    hops_.mutable_data()[at] = answer ? static_cast<std::int32_t>(answer->hops()) : -1;
    messages_.push(message);
    if (answer) {
      if (t != mapped_snapshot_) {
        mapped_snapshot_ = t;
        global_ids_.assign(network.node_count(), kUnmapped);
      }
      for (NodeId id : answer->nodes) {
        std::uint32_t& global = global_ids_[id];
        if (global == kUnmapped) global = intern(network.name(id));
        route_ids_.push_back(global);
      }
    }
    route_ends_.push_back(route_ids_.size());
    changed_.mutable_data()[at] = t == 0 || differs(at - pairs(), at);
  }

  // The snapshots of `blocks`, one after another in time; the first answers of each block
  // are compared with the last of the block before.
  static std::unique_ptr<PySeriesBatch> joined(const std::vector<const PySeriesBatch*>& blocks) {
    if (blocks.empty()) throw py::value_error("no blocks to join");
    std::vector<double> times;
    std::vector<std::string> texts;
    for (const PySeriesBatch* block : blocks) {
      if (block->starts_ != blocks[0]->starts_ || block->goals_ != blocks[0]->goals_)
        throw py::value_error("the blocks answer different pairs");
      if (!times.empty() && !block->times_.empty() && !(block->times_.front() > times.back()))
        throw py::value_error("the blocks are not in time order");
      times.insert(times.end(), block->times_.begin(), block->times_.end());
      texts.insert(texts.end(), block->time_texts_.begin(), block->time_texts_.end());
    }
    auto out = std::make_unique<PySeriesBatch>(std::move(times), std::move(texts),
                                               blocks[0]->starts_, blocks[0]->goals_);
    const std::size_t n = out->pairs();
    std::size_t row = 0;
    for (const PySeriesBatch* block : blocks) {
      for (std::size_t t = 0; t < block->snapshots(); ++t, ++row) {
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t from = block->cell(t, i);
          const std::size_t to = out->cell(row, i);
          out->status_.mutable_data()[to] = block->status_.data()[from];
          out->cost_.mutable_data()[to] = block->cost_.data()[from];
          out->hops_.mutable_data()[to] = block->hops_.data()[from];
          out->messages_.push(block->messages_.at(from));
          for (std::uint64_t r = block->route_ends_[from]; r < block->route_ends_[from + 1]; ++r)
            out->route_ids_.push_back(out->intern(block->names_[block->route_ids_[r]]));
          out->route_ends_.push_back(out->route_ids_.size());
          out->changed_.mutable_data()[to] = row == 0 || out->differs(to - n, to);
        }
      }
    }
    return out;
  }

  py::tuple shape() const { return py::make_tuple(snapshots(), pairs()); }
  py::array_t<double> times() const {
    return py::array_t<double>(static_cast<py::ssize_t>(times_.size()), times_.data());
  }
  const std::vector<std::string>& time_texts() const noexcept { return time_texts_; }
  const std::vector<std::string>& starts() const noexcept { return starts_; }
  const std::vector<std::string>& goals() const noexcept { return goals_; }
  const py::array_t<std::int8_t>& status() const noexcept { return status_; }
  const py::array_t<double>& cost() const noexcept { return cost_; }
  const py::array_t<std::int32_t>& hops() const noexcept { return hops_; }
  const py::array_t<bool>& changed() const noexcept { return changed_; }

  std::vector<std::string> route(py::ssize_t snapshot, py::ssize_t pair) const {
    const std::size_t at = cell(checked(snapshot, snapshots(), "snapshot index"),
                                checked(pair, pairs(), "pair index"));
    const auto code = static_cast<RouteStatus>(status_.data()[at]);
    if (code != RouteStatus::Ok) raise(status_failure_type(code), std::string(messages_.at(at)));
    return names_at(at);
  }

  // For the answers that changed (every answer with `all`), in time and then input order:
  // (snapshot indices, pair indices, routes as lists of names or None).
  py::tuple answers(bool all) const {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> columns;
    py::list routes;
    for (std::size_t t = 0; t < snapshots(); ++t) {
      for (std::size_t i = 0; i < pairs(); ++i) {
        const std::size_t at = cell(t, i);
        if (!all && !changed_.data()[at]) continue;
        rows.push_back(static_cast<std::int64_t>(t));
        columns.push_back(static_cast<std::int64_t>(i));
        if (status_.data()[at] == 0) {
          routes.append(py::cast(names_at(at)));
        } else {
          routes.append(py::none());
        }
      }
    }
    return py::make_tuple(
        py::array_t<std::int64_t>(static_cast<py::ssize_t>(rows.size()), rows.data()),
        py::array_t<std::int64_t>(static_cast<py::ssize_t>(columns.size()), columns.data()),
        std::move(routes));
  }

  // orvane-query --series's JSON lines (with `changes`, --series --changes's).
  py::bytes jsonl_bytes(bool changes) const {
    std::string out, line;
    std::vector<std::string_view> route;
    for (std::size_t t = 0; t < snapshots(); ++t) {
      for (std::size_t i = 0; i < pairs(); ++i) {
        const std::size_t at = cell(t, i);
        if (changes && !changed_.data()[at]) continue;
        // The line's "{" opens the time's object instead.
        out += "{\"time\":";
        out += time_texts_[t];
        out += ',';
        route.clear();
        for (std::uint64_t r = route_ends_[at]; r < route_ends_[at + 1]; ++r)
          route.push_back(names_[route_ids_[r]]);
        line.clear();
        append_result_of(line, ResultFormat::Jsonl, starts_[i], goals_[i],
                         static_cast<RouteStatus>(status_.data()[at]), cost_.data()[at], route);
        out.append(line, 1);
      }
    }
    return py::bytes(out);
  }

  std::string repr() const {
    return "<orvane.SeriesBatch of " + counted(pairs(), "pair") + " at " +
           counted(snapshots(), "snapshot") + ": " + status_counts(status_) + ">";
  }

  // What pickle keeps: everything but a network, which the batch never needs again.
  py::tuple state() const {
    const auto array = [](const std::vector<std::uint64_t>& v) {
      return py::array_t<std::uint64_t>(static_cast<py::ssize_t>(v.size()), v.data());
    };
    return py::make_tuple(
        times_, time_texts_, starts_, goals_, status_, cost_, hops_, changed_,
        py::bytes(messages_.bytes), array(messages_.ends), names_,
        py::array_t<std::uint32_t>(static_cast<py::ssize_t>(route_ids_.size()), route_ids_.data()),
        array(route_ends_));
  }

  // The batch state() kept; raises ValueError for a state no batch could have made.
  static std::unique_ptr<PySeriesBatch> from_state(const py::tuple& state) {
    if (state.size() != 13) throw py::value_error("not a pickled orvane.SeriesBatch");
    const auto ends = [](py::handle h) {
      const auto a = h.cast<py::array_t<std::uint64_t, py::array::c_style>>();
      return std::vector<std::uint64_t>(a.data(), a.data() + a.size());
    };
    auto batch = std::make_unique<PySeriesBatch>(
        state[0].cast<std::vector<double>>(), state[1].cast<std::vector<std::string>>(),
        state[2].cast<std::vector<std::string>>(), state[3].cast<std::vector<std::string>>());
    const std::size_t cells = batch->snapshots() * batch->pairs();
    const auto copy = [cells](auto& into, py::handle from) {
      using T = typename std::remove_reference_t<decltype(into)>::value_type;
      const auto a = from.cast<py::array_t<T, py::array::c_style>>();
      if (static_cast<std::size_t>(a.size()) != cells)
        throw py::value_error("not a pickled orvane.SeriesBatch: its parts disagree");
      std::copy_n(a.data(), cells, into.mutable_data());
    };
    copy(batch->status_, state[4]);
    copy(batch->cost_, state[5]);
    copy(batch->hops_, state[6]);
    copy(batch->changed_, state[7]);
    batch->messages_ = {state[8].cast<std::string>(), ends(state[9])};
    for (const std::string& name : state[10].cast<std::vector<std::string>>())
      (void)batch->intern(name);
    const auto ids = state[11].cast<py::array_t<std::uint32_t, py::array::c_style>>();
    batch->route_ids_.assign(ids.data(), ids.data() + ids.size());
    batch->route_ends_ = ends(state[12]);
    batch->check_state(cells);
    return batch;
  }

 private:
  static constexpr std::uint32_t kUnmapped = std::numeric_limits<std::uint32_t>::max();

  static std::size_t checked(py::ssize_t index, std::size_t count, const char* what) {
    const auto size = static_cast<py::ssize_t>(count);
    if (index < 0) index += size;
    if (index < 0 || index >= size) throw py::index_error(std::string(what) + " out of range");
    return static_cast<std::size_t>(index);
  }

  void check_state(std::size_t cells) const {
    const auto fits_text = [cells](const TextRun& run) {
      return run.size() == cells && run.ends.front() == 0 &&
             std::is_sorted(run.ends.begin(), run.ends.end()) &&
             run.ends.back() == run.bytes.size();
    };
    bool fits = time_texts_.size() == times_.size() && goals_.size() == starts_.size() &&
                fits_text(messages_) && route_ends_.size() == cells + 1 &&
                route_ends_.front() == 0 &&
                std::is_sorted(route_ends_.begin(), route_ends_.end()) &&
                route_ends_.back() == route_ids_.size();
    for (std::size_t r = 0; fits && r < route_ids_.size(); ++r)
      fits = route_ids_[r] < names_.size();
    for (std::size_t at = 0; fits && at < cells; ++at) {
      const std::int8_t code = status_.data()[at];
      fits = code >= 0 && static_cast<std::size_t>(code) < kRouteStatusNames.size() &&
             (code == 0) == (route_ends_[at + 1] > route_ends_[at]);
    }
    if (!fits) throw py::value_error("not a pickled orvane.SeriesBatch: its parts disagree");
  }

  // Whether the answer at `at` differs from the one at `before` (the same pair a snapshot
  // earlier) as --changes compares them: the status, the cost bit for bit, and the route's
  // names, which one table keeps once each, so equal names are equal ids.
  bool differs(std::size_t before, std::size_t at) const noexcept {
    const double* cost = cost_.data();
    if (status_.data()[before] != status_.data()[at] ||
        std::bit_cast<std::uint64_t>(cost[before]) != std::bit_cast<std::uint64_t>(cost[at])) {
      return true;
    }
    return !std::equal(route_ids_.begin() + static_cast<std::ptrdiff_t>(route_ends_[before]),
                       route_ids_.begin() + static_cast<std::ptrdiff_t>(route_ends_[before + 1]),
                       route_ids_.begin() + static_cast<std::ptrdiff_t>(route_ends_[at]),
                       route_ids_.begin() + static_cast<std::ptrdiff_t>(route_ends_[at + 1]));
  }

  std::uint32_t intern(std::string_view name) {
    if (const auto found = name_ids_.find(name); found != name_ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    name_ids_.emplace(names_.back(), id);
    return id;
  }

  std::vector<std::string> names_at(std::size_t at) const {
    std::vector<std::string> names;
    for (std::uint64_t r = route_ends_[at]; r < route_ends_[at + 1]; ++r)
      names.push_back(names_[route_ids_[r]]);
    return names;
  }

  std::vector<double> times_;
  std::vector<std::string> time_texts_;
  std::vector<std::string> starts_;
  std::vector<std::string> goals_;
  py::array_t<std::int8_t> status_;
  py::array_t<double> cost_;
  py::array_t<std::int32_t> hops_;
  py::array_t<bool> changed_;
  TextRun messages_;               // a failed cell's RouteError text, "" for a route
  std::deque<std::string> names_;  // a deque: name_ids_ views the names, which never move
  std::unordered_map<std::string_view, std::uint32_t> name_ids_;
  std::vector<std::uint32_t> route_ids_;
  std::vector<std::uint64_t> route_ends_{0};
  // The snapshot whose node ids global_ids_ maps to names_'s, while it is answered.
  std::size_t mapped_snapshot_ = std::numeric_limits<std::size_t>::max();
  std::vector<std::uint32_t> global_ids_;
};

// What a snapshot opened to, made off the GIL: its network or why it did not open.
using SnapshotOpened = std::variant<Network, ImageError, LoadError>;

SnapshotOpened open_snapshot(const SeriesManifest& manifest, std::size_t index) {
  const SeriesRow& row = manifest.rows[index];
  if (manifest.kind == SeriesKind::Images) {
    Expected<Network, ImageError> opened = open_image(row.image);
    if (opened) return std::move(*opened);
    return std::move(opened.error());
  }
  LoadOptions options;
  options.hash_files = false;  // no image is saved of it
  Expected<Network, LoadError> loaded = load_network(row.links, options);
  if (loaded) return std::move(*loaded);
  return std::move(loaded.error());
}

// The snapshot's network, made on a thread of its own where one can be had, else when asked.
std::future<SnapshotOpened> start_opening(const SeriesManifest& manifest, std::size_t index) {
  try {
    return std::async(std::launch::async, open_snapshot, std::cref(manifest), index);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, open_snapshot, std::cref(manifest), index);
  }
}

// REQUIRES: the GIL is held.
Network opened_or_raise(std::future<SnapshotOpened>& next) {
  SnapshotOpened opened = [&] {
    py::gil_scoped_release release;
    return next.get();
  }();
  if (const auto* image = std::get_if<ImageError>(&opened)) raise_image_error(*image);
  if (const auto* load = std::get_if<LoadError>(&opened)) raise_load_error(*load);
  return std::move(std::get<Network>(opened));
}

// Each answer of one snapshot into the batch: its line and failure text made on the thread
// that answered it, the rest recorded in input order.
class SnapshotSink final : public BatchSink {
 public:
  SnapshotSink(PySeriesBatch& batch, const Network& network, std::size_t snapshot)
      : batch_(batch), network_(network), snapshot_(snapshot) {}

  void prepare(std::uint64_t, const RoutePair& pair, const RouteAnswer& answer,
               std::string& held) override {
    if (!answer) held += describe(answer.error(), network_, pair.start, pair.goal);
  }

  bool deliver(std::uint64_t index, const RoutePair&, RouteAnswer& answer,
               std::string_view held) override {
    try {
      batch_.record(snapshot_, static_cast<std::size_t>(index), network_, answer, held);
    } catch (const std::bad_alloc&) {
      short_of_ = last_failed_request();
      return false;
    }
    return true;
  }

  std::optional<std::size_t> short_of() const noexcept { return short_of_; }

 private:
  PySeriesBatch& batch_;
  const Network& network_;
  std::size_t snapshot_;
  std::optional<std::size_t> short_of_;
};

// A manifest read once, its snapshots opened as they are asked for.
class PySeries {
 public:
  explicit PySeries(const std::filesystem::path& manifest) {
    std::optional<Expected<SeriesManifest, SeriesError>> read;
    {
      py::gil_scoped_release release;
      read.emplace(read_series_manifest(manifest.string()));
    }
    if (!*read) raise_series_error(read->error());
    manifest_ = std::move(**read);
  }

  std::size_t size() const noexcept { return manifest_.rows.size(); }
  const std::string& path() const noexcept { return manifest_.path; }
  std::string kind() const {
    return manifest_.kind == SeriesKind::Images ? "images" : "link_files";
  }
  py::array_t<double> times() const {
    py::array_t<double> out(static_cast<py::ssize_t>(size()));
    for (std::size_t t = 0; t < size(); ++t)
      out.mutable_data()[t] = manifest_.rows[t].time;
    return out;
  }
  std::vector<std::string> time_texts() const {
    std::vector<std::string> out;
    for (const SeriesRow& row : manifest_.rows)
      out.push_back(row.time_text);
    return out;
  }

  // Snapshot `index`'s network, as orvane.open or orvane.load makes it.
  std::unique_ptr<PyNetwork> network(py::ssize_t index) const {
    const SeriesRow& row = manifest_.rows[checked(index)];
    if (manifest_.kind == SeriesKind::Images) return open(row.image, false);
    return load(row.links.gateway_file, row.links.satellite_file, row.links.user_file);
  }

  // Every pair at snapshots [first, stop), each snapshot opened while the one before is
  // answered, and let go once answered.
  std::unique_ptr<PySeriesBatch> routes(const py::object& starts, const py::object& goals,
                                        std::optional<unsigned> jobs, py::ssize_t first,
                                        py::ssize_t stop) const {
    std::vector<std::string> start_names = names_text(starts, "starts");
    std::vector<std::string> goal_names = names_text(goals, "goals");
    if (start_names.size() != goal_names.size()) {
      throw py::value_error("starts has " + std::to_string(start_names.size()) +
                            " names and goals " + std::to_string(goal_names.size()) +
                            "; they must pair up");
    }
    const unsigned threads = threads_for(jobs);
    if (first < 0 || stop > static_cast<py::ssize_t>(size()) || first >= stop)
      throw py::index_error("snapshots out of range");
    const auto begin = static_cast<std::size_t>(first);
    const auto end = static_cast<std::size_t>(stop);
    std::vector<double> times;
    std::vector<std::string> texts;
    for (std::size_t s = begin; s < end; ++s) {
      times.push_back(manifest_.rows[s].time);
      texts.push_back(manifest_.rows[s].time_text);
    }
    const std::size_t count = start_names.size();
    auto batch = std::make_unique<PySeriesBatch>(std::move(times), std::move(texts),
                                                 std::move(start_names), std::move(goal_names));
    std::future<SnapshotOpened> next = start_opening(manifest_, begin);
    for (std::size_t s = begin; s < end; ++s) {
      const Network network = opened_or_raise(next);
      if (s + 1 < end) next = start_opening(manifest_, s + 1);
      SnapshotSink sink(*batch, network, s - begin);
      std::atomic<bool> stopped{false};
      BatchProgress progress(py::none(), count);
      PairBatch pair_batch(network, sink, batch_options(threads, count, stopped, progress));
      {
        py::gil_scoped_release release;
        for (std::size_t i = 0; i < count; ++i)
          pair_batch.add(batch->starts()[i], batch->goals()[i]);
      }
      const Expected<std::uint64_t, BatchEnd> ended =
          finish_honouring_signals(network, pair_batch, stopped, progress);
      if (sink.short_of())
        raise(PyExc_MemoryError, "out of memory while keeping the answers: " +
                                     describe_failed_request(*sink.short_of()));
      if (!ended) raise_batch_end(network, ended.error());
    }
    return batch;
  }

 private:
  std::size_t checked(py::ssize_t index) const {
    const auto count = static_cast<py::ssize_t>(size());
    if (index < 0) index += count;
    if (index < 0 || index >= count) throw py::index_error("snapshot index out of range");
    return static_cast<std::size_t>(index);
  }

  SeriesManifest manifest_;
};

void add_series(py::module_& m) {
  series_error_type() =
      new_exception(m, "SeriesError",
                    "A series manifest broke its rules; the message names the manifest, line, "
                    "byte, record and column.",
                    PyExc_ValueError);
  py::class_<PySeriesBatch>(m, "SeriesBatch",
                            "The answers of Series.routes(): every pair at every snapshot, as "
                            "2-D arrays of time by pair. Holds no network; pickles whole.")
      .def_property_readonly("shape", &PySeriesBatch::shape, "(snapshots, pairs).")
      .def_property_readonly("times", &PySeriesBatch::times,
                             "The snapshots' times as a float64 NumPy array.")
      .def_property_readonly("time_texts", &PySeriesBatch::time_texts,
                             "The snapshots' times as the manifest wrote them.")
      .def_property_readonly("starts", &PySeriesBatch::starts, "The pairs' starts.")
      .def_property_readonly("goals", &PySeriesBatch::goals, "The pairs' goals.")
      .def_property_readonly("status", &PySeriesBatch::status,
                             "Each answer's orvane.Status as a 2-D int8 NumPy array.")
      .def_property_readonly("cost", &PySeriesBatch::cost,
                             "Each route's cost as a 2-D float64 NumPy array; NaN where none.")
      .def_property_readonly("hops", &PySeriesBatch::hops,
                             "Each route's hops as a 2-D int32 NumPy array; -1 where none.")
      .def_property_readonly("changed", &PySeriesBatch::changed,
                             "Whether each answer differs (route, status or cost bit for bit) "
                             "from the pair's at the snapshot before: a 2-D bool NumPy array, "
                             "all True at the first.")
      .def("route", &PySeriesBatch::route, py::arg("snapshot"), py::arg("pair"),
           "The names of the pair's route at the snapshot, the start first; raises the "
           "RouteError that Network.route raises for a pair without one.")
      .def("_answers", &PySeriesBatch::answers, py::arg("all"),
           "(snapshot indices, pair indices, routes) of the changed answers, or of all.")
      .def("_jsonl", &PySeriesBatch::jsonl_bytes, py::arg("changes"),
           "orvane-query --series's lines as bytes.")
      .def_static(
          "_join",
          [](const std::vector<const PySeriesBatch*>& blocks) {
            return PySeriesBatch::joined(blocks);
          },
          py::arg("blocks"), "The blocks' snapshots as one batch, in time order.")
      .def("__repr__", &PySeriesBatch::repr)
      .def(py::pickle([](const PySeriesBatch& batch) { return batch.state(); },
                      [](const py::tuple& state) { return PySeriesBatch::from_state(state); }));

  py::class_<PySeries>(m, "Series",
                       "The snapshots a series manifest lists (Time,GatewayFile,SatelliteFile,"
                       "UserFile or Time,Image), read once; each snapshot's network is opened "
                       "when it is asked for.")
      .def(py::init<const std::filesystem::path&>(), py::arg("manifest"),
           "Reads the manifest; raises orvane.SeriesError for a bad one, FileNotFoundError "
           "where it does not open.")
      .def("__len__", &PySeries::size, "The number of snapshots.")
      .def_property_readonly("path", &PySeries::path, "The manifest's path, as given.")
      .def_property_readonly("kind", &PySeries::kind, "\"link_files\" or \"images\".")
      .def_property_readonly("times", &PySeries::times,
                             "The snapshots' times as a float64 NumPy array.")
      .def_property_readonly("time_texts", &PySeries::time_texts,
                             "The snapshots' times as the manifest wrote them.")
      .def("network", &PySeries::network, py::arg("index"),
           "Snapshot `index`'s Network: its image opened, or its link files loaded.")
      .def(
          "routes",
          [](const PySeries& series, const py::object& starts, const py::object& goals,
             std::optional<unsigned> jobs) {
            return series.routes(starts, goals, jobs, 0, static_cast<py::ssize_t>(series.size()));
          },
          py::arg("starts"), py::arg("goals"), py::arg("jobs") = py::none(),
          "Routes every pair (starts[i], goals[i]) at every snapshot, as Network.routes does, "
          "on `jobs` threads (None: one a core); a SeriesBatch.")
      .def("_routes_between", &PySeries::routes, py::arg("starts"), py::arg("goals"),
           py::arg("jobs"), py::arg("first"), py::arg("stop"),
           "Series.routes at snapshots [first, stop) only.");
}

// ---- End of the series' block -------------------------------------------------------------------

}  // namespace
}  // namespace orvane

PYBIND11_MODULE(_orvane, m) {
  using namespace orvane;
  m.doc() = "The compiled core of the orvane package; import orvane instead.";
  // The project's one version, as every program's --version shows it.
  m.attr("__version__") = std::string(orvane::version());
  add_exceptions(m);
  add_pairs_reader(m);  // the pairs files' block

  py::class_<PyRoute>(m, "Route", "The cheapest route from a start to a goal.")
      .def_readonly("nodes", &PyRoute::nodes, "The nodes' names, the start first, the goal last.")
      .def_readonly("cost", &PyRoute::cost, "The route's total cost, its hops' costs added.")
      .def_readonly("hops", &PyRoute::hops, "The number of hops: len(nodes) - 1.")
      .def("__repr__", &route_repr)
      .def(py::pickle(
          [](const PyRoute& route) { return py::make_tuple(route.nodes, route.cost, route.hops); },
          [](const py::tuple& state) {
            if (state.size() != 3) throw py::value_error("not a pickled orvane.Route");
            return PyRoute{state[0].cast<std::vector<std::string>>(), state[1].cast<double>(),
                           state[2].cast<std::size_t>()};
          }));

  py::class_<PyRouteBatch>(m, "RouteBatch",
                           "The answers of Network.routes(), one for each pair, in input order. "
                           "Pickles with its answers (names, arrays and failure texts) and "
                           "without its network, which need not be picklable.")
      .def("__len__", &PyRouteBatch::size, "The number of pairs.")
      .def("__getitem__", &PyRouteBatch::item, py::arg("index"),
           "Pair `index`'s Route, or the RouteError Network.route would raise for it (returned, "
           "not raised); -1 is the last.")
      .def_property_readonly("status", &PyRouteBatch::status,
                             "Each pair's orvane.Status as an int8 NumPy array.")
      .def_property_readonly("cost", &PyRouteBatch::cost,
                             "Each route's cost as a float64 NumPy array; NaN where none.")
      .def_property_readonly("hops", &PyRouteBatch::hops,
                             "Each route's hops as an int32 NumPy array; -1 where none.")
      .def_property_readonly("starts", &PyRouteBatch::starts, "The pairs' starts, a list of str.")
      .def_property_readonly("goals", &PyRouteBatch::goals,
                             "The pairs' goals, a list of str; for Network.nearest, the goal "
                             "each start reached (\"\" where none).")
      .def_property_readonly("goal", &PyRouteBatch::goal,
                             "For Network.nearest, each start's goal as an int64 NumPy array of "
                             "indices into its goals, -1 where none; else None.")
      .def("route", &PyRouteBatch::route, py::arg("index"),
           "The names of pair `index`'s route, the start first; raises the RouteError that "
           "Network.route raises for a pair without one.")
      .def("route_lists", &PyRouteBatch::route_lists,
           "Every pair's route as a list of names, or None where there is none.")
      .def("to_jsonl", &PyRouteBatch::to_jsonl,
           "The answers as orvane-query writes them: one JSON line a pair, in input order.")
      .def("__repr__", &PyRouteBatch::repr)
      .def(py::pickle([](const PyRouteBatch& batch) { return batch.state(); },
                      [](const py::tuple& state) { return PyRouteBatch::from_state(state); }));

  py::class_<PyRouteMatrix>(m, "RouteMatrix",
                            "The answers of Network.costs(): every start (a row) to every goal "
                            "(a column).")
      .def_property_readonly("shape", &PyRouteMatrix::shape, "(starts, goals).")
      .def_property_readonly("status", &PyRouteMatrix::status,
                             "Each answer's orvane.Status as a 2-D int8 NumPy array.")
      .def_property_readonly("cost", &PyRouteMatrix::cost,
                             "Each route's cost as a 2-D float64 NumPy array; NaN where none.")
      .def_property_readonly("hops", &PyRouteMatrix::hops,
                             "Each route's hops as a 2-D int32 NumPy array; -1 where none.")
      .def_property_readonly("starts", &PyRouteMatrix::starts, "The starts, a list of str.")
      .def_property_readonly("goals", &PyRouteMatrix::goals, "The goals, a list of str.")
      .def("__repr__", &PyRouteMatrix::repr)
      .def("route_lists", &PyRouteMatrix::route_lists,
           "Each row's routes as lists of names, or None where there is none: a list of rows.")
      .def("route", &PyRouteMatrix::route, py::arg("row"), py::arg("column"),
           "The names of the route from starts[row] to goals[column], the start first; raises "
           "the RouteError that Network.route raises where there is none.");

  py::class_<PyNetwork>(m, "Network",
                        "A relay network, loaded from link files (orvane.load) or opened from "
                        "an image (orvane.open). Immutable; any number of threads may route "
                        "over it.")
      .def(
          "__len__", [](const PyNetwork& net) { return net.network().node_count(); },
          "The number of nodes.")
      .def("__repr__", [](const PyNetwork& net) { return network_repr(net.network()); })
      .def_property_readonly(
          "hop_count", [](const PyNetwork& net) { return net.network().hop_count(); },
          "The number of hops recorded.")
      .def(
          "__contains__",
          [](const PyNetwork& net, const py::object& name) {
            return find_node(net.network(), name_text(name, {"name"})).has_value();
          },
          py::arg("name"), "Whether a node bears `name` (compared byte for byte).")
      .def_property_readonly(
          "image_path",
          [](const PyNetwork& net) -> std::optional<std::string> {
            if (net.network().image_path().empty()) return std::nullopt;
            return net.network().image_path();
          },
          "The image the network was opened from, or None for one loaded from link files.")
      .def_property_readonly(
          "image_checksum", [](const PyNetwork& net) { return net.network().image_checksum(); },
          "The opened image's checksum, or None for a network loaded from link files.")
      .def(
          "route",
          [](PyNetwork& net, const py::object& start_name, const py::object& goal_name) {
            const std::string_view start = name_text(start_name, {"start"});
            const std::string_view goal = name_text(goal_name, {"goal"});
            std::optional<Expected<Route, RouteFailure>> answer;
            {
              py::gil_scoped_release release;
              answer.emplace(net.route(start, goal));
            }
            if (!*answer) raise_route_failure((*answer).error(), net.network(), start, goal);
            return names_of(net.network(), **answer);
          },
          py::arg("start"), py::arg("goal"),
          "The cheapest Route from the node named `start` to the node named `goal`; raises a "
          "subclass of orvane.RouteError whose message is the command line's diagnostic.")
      .def(
          "routes",
          [](const PyNetwork& net, const py::object& starts, const py::object& goals,
             std::optional<unsigned> jobs, py::object progress) {
            std::vector<std::string> start_names = names_text(starts, "starts");
            std::vector<std::string> goal_names = names_text(goals, "goals");
            if (start_names.size() != goal_names.size()) {
              throw py::value_error("starts has " + std::to_string(start_names.size()) +
                                    " names and goals " + std::to_string(goal_names.size()) +
                                    "; they must pair up");
            }
            return batch_of(net.network(), std::move(start_names), std::move(goal_names),
                            threads_for(jobs), std::move(progress));
          },
          py::arg("starts"), py::arg("goals"), py::arg("jobs") = py::none(),
          py::arg("progress") = py::none(),
          "Routes every pair (starts[i], goals[i]) on `jobs` threads (None: one a core) with "
          "the GIL released; a RouteBatch, the same whatever `jobs` is. `progress`, if given, is "
          "called as progress(done, total) pairs on this thread, at most every 0.1 s and once "
          "at the end; an exception it raises, or Ctrl-C, stops the batch and is raised. Every "
          "batch call takes `progress` alike.")
      .def(
          "routes_to",
          [](const PyNetwork& net, const py::object& starts, const py::object& goal,
             std::optional<unsigned> jobs, py::object progress) {
            std::vector<std::string> start_names = names_text(starts, "starts");
            std::vector<std::string> goal_names(start_names.size(),
                                                std::string(name_text(goal, {"goal"})));
            return batch_of(net.network(), std::move(start_names), std::move(goal_names),
                            threads_for(jobs), std::move(progress));
          },
          py::arg("starts"), py::arg("goal"), py::arg("jobs") = py::none(),
          py::arg("progress") = py::none(),
          "Routes every start to one goal: routes(starts, [goal] * len(starts), jobs), whose "
          "searches aim at the goal once it has been asked a few times.")
      .def(
          "routes_from",
          [](const PyNetwork& net, const py::object& start, const py::object& goals,
             std::optional<unsigned> jobs, py::object progress) {
            const std::string start_name(name_text(start, {"start"}));
            std::vector<std::string> goal_names = names_text(goals, "goals");
            std::vector<std::string> start_names(goal_names.size(), start_name);
            return batch_of(net.network(), std::move(start_names), std::move(goal_names),
                            threads_for(jobs), std::move(progress));
          },
          py::arg("start"), py::arg("goals"), py::arg("jobs") = py::none(),
          py::arg("progress") = py::none(),
          "Routes one start to every goal with one search: routes([start] * len(goals), goals).")
      .def(
          "nearest",
          [](const PyNetwork& net, const py::object& starts, const py::object& goals,
             std::optional<unsigned> jobs, py::object progress) {
            std::vector<std::string> start_names = names_text(starts, "starts");
            const std::vector<std::string> goal_names = names_text(goals, "goals");
            return nearest_of(net.network(), std::move(start_names), goal_names, threads_for(jobs),
                              std::move(progress));
          },
          py::arg("starts"), py::arg("goals"), py::arg("jobs") = py::none(),
          py::arg("progress") = py::none(),
          "For each start, the first of `goals` its search takes and its route: exactly "
          "route(start, that goal), and without negative ranges the cheapest of the set's "
          "routes. A RouteBatch whose `goal` array indexes `goals` (-1 where none), one search "
          "a distinct start on `jobs` threads (None: one a core).")
      .def(
          "costs",
          [](const PyNetwork& net, const py::object& starts, const py::object& goals,
             std::optional<unsigned> jobs, py::object progress) {
            std::vector<std::string> start_names = names_text(starts, "starts");
            std::vector<std::string> goal_names = names_text(goals, "goals");
            return matrix_of(net.network(), std::move(start_names), std::move(goal_names),
                             threads_for(jobs), std::move(progress));
          },
          py::arg("starts"), py::arg("goals"), py::arg("jobs") = py::none(),
          py::arg("progress") = py::none(),
          "Routes every start to every goal, one search a distinct start, on `jobs` threads "
          "(None: one a core) with the GIL released; a RouteMatrix, the same whatever `jobs` "
          "is.")
      .def(
          "without",
          [](const PyNetwork& net, const py::object& nodes, const py::object& hops) {
            const Network& network = net.network();
            const auto id_of = [&](const std::string& name) {
              const std::optional<NodeId> id = find_node(network, name);
              if (!id) {
                raise(exception_types().unknown_node,
                      "no node is named " + quoted_form(name) +
                          ": a part to take out must be in the network");
              }
              return *id;
            };
            // Every name is read before any is looked up: a bad argument is a TypeError
            // whatever the network holds.
            const std::vector<std::string> node_names = names_text(nodes, "nodes");
            const std::vector<std::pair<std::string, std::string>> hop_names = hop_pairs(hops);
            std::vector<NodeId> node_ids;
            for (const std::string& name : node_names)
              node_ids.push_back(id_of(name));
            std::vector<HopEnds> hop_ends;
            for (const auto& [source, dest] : hop_names) {
              const HopEnds hop{id_of(source), id_of(dest)};
              if (!hop_joins(network, hop.source, hop.dest)) {
                throw py::value_error("no hop leads from " + quoted_form(source) + " to " +
                                      quoted_form(dest) +
                                      " in this network (a gateway file's row is recorded from "
                                      "its Dest to its Source)");
              }
              hop_ends.push_back(hop);
            }
            return std::make_unique<PyNetwork>(network.without(node_ids, hop_ends));
          },
          py::arg("nodes") = py::tuple(), py::arg("hops") = py::tuple(),
          "This network with parts taken out, sharing its data: the named nodes lose every hop "
          "in and out, and every recorded hop from source to dest of each (source, dest) pair "
          "of `hops` is gone; all other hops stay in their recording order. Every answer over "
          "it is the command line's over a network recorded with exactly the hops that remain. "
          "Raises orvane.UnknownNode for a name no node bears and ValueError for a pair no hop "
          "joins.")
      .def(
          "save",
          [](const PyNetwork& net, const std::filesystem::path& image_path) {
            std::optional<Expected<void, ImageError>> saved;
            {
              py::gil_scoped_release release;
              saved.emplace(save_image(net.network(), image_path.string()));
            }
            if (!*saved) raise_image_error(saved->error());
          },
          py::arg("image_path"),
          "Writes the network to `image_path` as an image, the bytes orvane-pack writes.")
      .def(
          "__reduce__",
          [](const PyNetwork& net) {
            const std::optional<std::uint64_t> checksum = net.network().image_checksum();
            if (!checksum && net.network().parts_taken_out() != PartsTakenOut{}) {
              throw py::type_error(
                  "a Network with parts taken out cannot be pickled: pickle the whole network "
                  "and take the parts out where it is unpickled (net.without(...))");
            }
            if (!checksum) {
              throw py::type_error(
                  "a Network loaded from link files cannot be pickled: save it as an image "
                  "first (net.save(path)), then pickle orvane.open(path), which travels as "
                  "the image's path and checksum");
            }
            return py::make_tuple(py::module_::import("orvane").attr("_unpickle"),
                                  py::make_tuple(net.pickled_path(), *checksum));
          },
          "A network opened from an image pickles as the image's path and checksum.");

  // The status table, written once in the library: the package makes orvane.Status of it.
  py::list status_names;
  for (const std::string_view name : kRouteStatusNames)
    status_names.append(py::str(name.data(), name.size()));
  m.attr("_status_names") = status_names;
  m.def("load", &load, py::arg("gateway_file"), py::arg("satellite_file"), py::arg("user_file"),
        "Loads a Network from its three link files; raises orvane.LoadError for a bad row, "
        "FileNotFoundError for a file that does not exist.");
  m.def("open", &open, py::arg("image_path"), py::arg("into_memory") = false,
        "Opens the image at `image_path` (written by Network.save or orvane-pack) by mapping it, "
        "or with `into_memory` by reading it whole, so that the file may change or go without "
        "effect (a mapped image rewritten in place by another program makes a later read a "
        "SIGBUS); raises orvane.ImageError for a malformed image.");
  m.def("_open_checked", &open_checked, py::arg("image_path"), py::arg("checksum"),
        "Opens an image for unpickling, raising orvane.ImageError if its checksum changed.");
  add_series(m);  // the series' block, after the Network it hands out
}
