/*
 * Maps the JSON form of a build description onto its structs, one reader per struct. Reading a
 * Payload descends into Launch and, through the generic vector reader, into FileEntry and
 * ChunkRef. That template finds these overloads by argument-dependent lookup, so they must stay in
 * the namespace of their structs. A failure deep inside travels up unchanged, with the position of
 * the value that caused it.
 */
#include "core/manifest/payload.h"

#include "core/state/state.h"

namespace tamberol::core::manifest {
namespace {

using json::Record;

// Environment variables: an object of strings; a key given twice keeps its last value.
json::ReadError read_env(const json::Value& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  out.clear();
  const auto keys = v.keys();
  const auto values = v.items();
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string value;
    if (auto e = json::read(values[i], value)) return e;
    // The generic map reader refuses a repeated key, so this loop is used instead: A=1 followed by
    // A=2 leaves A=2.
    out.insert_or_assign(keys[i], std::move(value));
  }
  return std::nullopt;
}

}  // namespace

// The order of the names is the order of the array form, so moving one changes which element is
// read into which field.
json::ReadError read(const json::Value& v, ChunkRef& out) {
  return Record(v, "ChunkRef", {"sha256", "offset", "size", "csize"}, Record::ArrayForm::accepted)
      .required_with("sha256", [&out](const json::Value& x) { return read_sha256_hex(x, out.sha256); })
      .required("offset", out.offset)
      .required("size", out.size)
      .required("csize", out.csize)
      .finish();
}

// Without "executable" the field keeps what it held, false in a new FileEntry. An explicit null is
// refused, since the bool reader takes no null.
json::ReadError read(const json::Value& v, FileEntry& out) {
  return Record(v, "FileEntry", {"path", "size", "sha256", "executable", "chunks"}, Record::ArrayForm::accepted)
      .required("path", out.path)
      .required("size", out.size)
      .required_with("sha256", [&out](const json::Value& x) { return read_sha256_hex(x, out.sha256); })
      .optional("executable", out.executable)
      .required("chunks", out.chunks)
      .finish();
}

json::ReadError read(const json::Value& v, Launch& out) {
  return Record(v, "Launch", {"exec", "args", "env"}, Record::ArrayForm::accepted)
      .required("exec", out.exec)
      .optional("args", out.args)
      .optional_with("env", [&out](const json::Value& x) { return read_env(x, out.env); })
      .finish();
}

// "created_at" may be missing from an object, but the array form needs all seven elements.
json::ReadError read(const json::Value& v, Payload& out) {
  return Record(v, "Payload", {"channel", "platform", "version", "seq", "created_at", "launch", "files"},
                Record::ArrayForm::accepted)
      .required("channel", out.channel)
      .required("platform", out.platform)
      .required("version", out.version)
      .required("seq", out.seq)
      .optional("created_at", out.created_at)
      .required("launch", out.launch)
      .required("files", out.files)
      .finish();
}

}  // namespace tamberol::core::manifest
