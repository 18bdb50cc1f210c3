/*
 * Reads and writes a meeting's journal record. read_node requires only "clientId", "owner" and
 * "startedAt" and reads every other key as an optional field. to_json writes every key in pretty
 * form through write_to in the header. Reading and writing use the same camelCase key set, so a
 * record that is written reads back with the same names.
 */
#include "meeting/record.h"

namespace quillet::meeting {

json::Status Record::read_node(const json::Node& node, Record& out) {
  using json::field;
  using json::required;
  return json::read_fields(
      node, json::StructShape{"Record"}, field("platform", out.platform),
      field("captureFailed", out.capture_failed), required("clientId", out.client_id),
      field("recognitionMode", out.recognition_mode), field("cloudError", out.cloud_error),
      required("owner", out.owner), field("baseUrl", out.base_url), field("noteId", out.note_id),
      required("startedAt", out.started_at), field("offsetSec", out.offset_sec),
      field("endedAt", out.ended_at), field("durationSec", out.duration_sec),
      field("sent", out.sent), field("skipped", out.skipped), field("finished", out.finished),
      field("uploaded", out.uploaded), field("noteGone", out.note_gone),
      field("failures", out.failures), field("retryAfter", out.retry_after),
      field("pendingCreate", out.pending_create), field("pendingCheck", out.pending_check),
      field("pendingMark", out.pending_mark));
}

std::string Record::to_json() const {
  // Every value of the record has a text form, so the write cannot fail.
  return json::record_to_text(*this, /*pretty*/ true).value();
}

}  // namespace quillet::meeting
