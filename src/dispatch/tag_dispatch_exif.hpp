// The EXIF capture of a newly placed picture: its capture time, position and camera, read from
// the picture's file and stored as the instance's metadata with the provenance "exif".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/notebook_handle.hpp"
#include "tags/exif_values.hpp"

// The capture runs after the placing body has let the `NotebookHandle` lock go, so other commands
// may run between its steps. It reads and parses without any lock; each value is then written
// under the `active` lock, and only while the notebook it started on is still the one open (a
// closed or switched notebook, like a deleted instance, ends it quietly). It reports only
// through the audit trail ("meta_set" on "quillstow.tag_mutation" and its failure stream) and
// never changes the placing command's reply.
namespace quillstow::tag_dispatch {

// What the capture is given of the open notebook: a shared reference to its database (with the
// read-only flag), its `blobs` folder, and which opening it is.
struct NotebookView {
  NotebookConnection database;
  std::filesystem::path blobs;
  std::uint64_t open_generation = 0;
};

// The view of the open notebook while it is still the opening `open_generation`, taken under a
// short `active` lock; none when another notebook (or none) is open or its database is gone.
std::optional<NotebookView> view_of_open_notebook(NotebookHandle& handle, std::uint64_t open_generation);

// Reads a whole file's EXIF values; none when it carries no readable EXIF data.
using ExifValuesReader = std::function<std::optional<exif::Values>(std::span<const std::uint8_t> file)>;
std::optional<exif::Values> read_exif_values(std::span<const std::uint8_t> file);

// How a capture reads and what it tells: the reader (anything it throws is caught and recorded as
// "exif_parser_panicked"), and a call before each value is written, with its key and no lock held.
struct ExifCaptureOptions {
  ExifValuesReader reader = read_exif_values;
  std::function<void(std::string_view key)> before_value;
};

void capture_exif_meta(NotebookHandle& handle, const NotebookView& view, std::string_view instance_id,
                       std::string_view source_hash, const ExifCaptureOptions& options = {});

}  // namespace quillstow::tag_dispatch
