// Payload text -> JSON value -> argument record. Checks, besides the sanitizers: reading never
// changes the value, a record or an error comes out, and a value read with its arrays packed
// reads exactly as the same value with every array in general form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/invoke/params.h"
#include "util/json_value.h"

namespace {

using kv::json::Kind;
using kv::json::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

Value unpacked(const Value& v) {
  if (v.kind() == Kind::array) {
    std::vector<Value> elements;
    for (const Value& e : v.elements()) elements.push_back(unpacked(e));
    return Value::array(std::move(elements));
  }
  if (v.kind() == Kind::object) {
    std::vector<Value::Member> members;
    for (const auto& [k, e] : v.members()) members.emplace_back(k, unpacked(e));
    return Value::object(std::move(members));
  }
  return v;
}

std::string outcome(const kv::result<kv::app::DownloadFileParams>& r) {
  return r ? "url=" + r->url + "\nfilename=" + r->filename : "error=" + r.error();
}

std::string outcome(const kv::result<kv::app::BinaryDownloadParams>& r) {
  if (!r) return "error=" + r.error();
  return "filename=" + r->filename + "\nbinary=" + std::string(r->binary.begin(), r->binary.end());
}

template <class Reader>
void read_both_ways(const Value& params, Reader read) {
  const Value before = params;
  const std::string packed = outcome(read(params));
  check(params == before);
  check(outcome(read(unpacked(params))) == packed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = kv::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload.ok()) return 0;
  // The payload itself may stand for `params`, so that short inputs reach the readers.
  const Value* params = payload->find("params");
  if (!params) params = &*payload;
  read_both_ways(*params, kv::app::parse_download_file_params);
  read_both_ways(*params, kv::app::parse_binary_download_params);
  return 0;
}
