// Withdrawing the generation of a run that failed after writing under its name: the one way it is
// done, by the failed run itself and, for a withdrawal this computer still owes a destination, by
// the next operation of this program there.
//
// The rule: the withdrawal record is written first (it hides the generation from every computer
// for good, a manifest that lands later included); only then does the run's own manifest go, with
// what else the run left in the generation's folder. A manifest is the run's own when its digest
// is the one of the manifest the run sent; one that is not (another run's, a computer's that
// acknowledged it) is never touched and nothing is recorded over it. While the record cannot be
// written, the manifest stays and the withdrawal stays owed in this computer's destination
// memory, whose listings pass over the generation meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backup/format/manifest.hpp"
#include "backup/memory/destination_memory.hpp"
#include "backup/transport/backup_transport.hpp"

namespace quillstow::backup::engine {

using OwedWithdrawal = destination_memory::OwedWithdrawal;

// The SHA-256 (lower-case hex) of the text `store_manifest` sends for `manifest`.
std::string manifest_digest(const BackupManifest& manifest);

// Withdraws the generation of the failed run `run` (its generation, its id and the digest of the
// manifest it sent, empty when it sent none). What cannot be done now is owed; what cannot be
// owed either is only in the audit trail.
void withdraw_failed_run(BackupTransport& transport, const OwedWithdrawal& run);

// The generations whose withdrawal this computer still owes `destination_id`, by their ids'
// canonical text, sorted.
std::vector<std::string> owed_generations(std::string_view destination_id);

// Whether this computer owes `destination_id` anything (an entry that names no generation
// included, which a payment drops).
bool owes(std::string_view destination_id);

// Pays what this computer owes the destination: each owed withdrawal is made by the rule above;
// one that matches nothing (a manifest there that is not the run's own, a generation id that is
// none) is dropped with an audit line. Does nothing, not even a read, when nothing is owed. Best
// effort: called before an operation's own work, which goes on whatever this finds.
void pay_what_is_owed(BackupTransport& transport);

}  // namespace quillstow::backup::engine
