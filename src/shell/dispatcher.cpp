// One look-up per request; notebook commands take their arrival turn here, on the main thread,
// in the order they arrive.
#include "shell/dispatcher.hpp"

#include <memory>
#include <utility>

#include "commands/notebook_arrivals.hpp"
#include "shell/app.hpp"

namespace quillstow::app {

void Commands::run(App& app, const commands::Command& row, commands::Request request) const {
  row.frame.serve(app, std::move(request));
}

bool invoke_handler(App& app, commands::Request& request) {
  std::shared_ptr<const Commands> table = app.commands();
  const commands::Command* row = table->find(request.name);
  if (!row) return false;
  commands::Request taken = std::move(request);
  if (row->frame.runs == commands::Runs::in_place) {
    table->run(app, *row, std::move(taken));
    return true;
  }
  if (auto* arrivals = commands::state<commands::NotebookArrivals>(app);
      arrivals && commands::takes_notebook(row->frame.runs, row->frame.takes)) {
    taken.turn = arrivals->arrive();
  }
  app.runtime().spawn([&app, table = std::move(table), row, request = std::move(taken)]() mutable {
    table->run(app, *row, std::move(request));
  });
  return true;
}

}  // namespace quillstow::app
