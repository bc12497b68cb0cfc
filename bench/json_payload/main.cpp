// A page's download_file_by_binary payload -- 16,777,216 bytes as about 60 MB of JSON -- from
// text to bytes: the program's reader against simdjson and nlohmann-json on the same text.
//
//   bench_json_payload generate FILE     writes the payload text
//   bench_json_payload run READER FILE   reads FILE with READER, once, and prints one line:
//                                        READER seconds MB/s peak-MiB bytes checksum
//
// Run each reader in a fresh process (bench/json_payload/run does): the first touch of fresh
// memory dominates here, and a reader must not inherit pages another reader already touched.
// The text is in memory before the clock starts, as the program has it from the web view; the
// clock stops when the bytes and the file name are in a buffer of their own. Every reader ends
// with the same bytes and refuses an element outside 0..255.
//
// Readers: kirvanel (json::parse, then the argument reader), simdjson-dom, simdjson-ondemand
// (both copy the text into a padded buffer first, as they need), simdjson-ondemand-prepadded
// (the text read into a padded buffer to begin with: no copy; for reference), nlohmann-dom and
// nlohmann-sax. The byte lists of the others grow as the program's argument reader grows a
// general array: room for min(n, 1,048,576) bytes first, then doubling.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "app/invoke/params.h"
#include "util/json_value.h"

namespace {

constexpr std::size_t kBytes = 16'777'216;
constexpr std::size_t kInitialRoom = 1'048'576;

struct Output {
  std::string filename;
  std::vector<std::uint8_t> bytes;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_json_payload: %s\n", why.c_str());
  std::exit(1);
}

void push_byte(std::vector<std::uint8_t>& bytes, std::uint64_t n) {
  if (n > 255) die("element out of range");
  if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.capacity() * 2);
  bytes.push_back(static_cast<std::uint8_t>(n));
}

std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t peak_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<std::size_t>(u.ru_maxrss) * 1024;
}

// ---- the readers ----

Output read_kirvanel(const std::string& text) {
  auto payload = kv::json::parse(text);
  if (!payload) die(payload.error());
  const kv::json::Value* params = payload->find("params");
  if (!params) die("no params");
  auto record = kv::app::parse_binary_download_params(*params);
  if (!record) die(record.error());
  return {std::move(record->filename), std::move(record->binary)};
}

Output read_simdjson_dom(const std::string& text) {
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(padded).get(doc)) die("simdjson dom: parse");
  Output out;
  std::string_view filename;
  simdjson::dom::array binary;
  if (doc["params"]["filename"].get(filename) || doc["params"]["binary"].get(binary)) {
    die("simdjson dom: fields");
  }
  out.filename = filename;
  out.bytes.reserve(std::min(binary.size(), kInitialRoom));
  for (simdjson::dom::element e : binary) {
    std::uint64_t n;
    if (e.get(n)) die("simdjson dom: element");
    push_byte(out.bytes, n);
  }
  return out;
}

Output read_simdjson_ondemand(simdjson::padded_string_view padded) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc)) die("simdjson ondemand: iterate");
  simdjson::ondemand::object params;
  if (doc["params"].get(params)) die("simdjson ondemand: params");
  Output out;
  for (auto field : params) {
    std::string_view key;
    if (field.unescaped_key().get(key)) die("simdjson ondemand: key");
    if (key == "filename") {
      std::string_view filename;
      if (field.value().get(filename)) die("simdjson ondemand: filename");
      out.filename = filename;
    } else if (key == "binary") {
      simdjson::ondemand::array binary;
      if (field.value().get(binary)) die("simdjson ondemand: binary");
      out.bytes.reserve(kInitialRoom);
      for (auto e : binary) {
        std::uint64_t n;
        if (e.get(n)) die("simdjson ondemand: element");
        push_byte(out.bytes, n);
      }
    }
  }
  return out;
}

Output read_nlohmann_dom(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text);
  const nlohmann::json& params = doc.at("params");
  Output out;
  out.filename = params.at("filename").get<std::string>();
  const nlohmann::json& binary = params.at("binary");
  out.bytes.reserve(std::min(binary.size(), kInitialRoom));
  for (const nlohmann::json& e : binary) {
    if (!e.is_number_unsigned()) die("nlohmann dom: element");
    push_byte(out.bytes, e.get<std::uint64_t>());
  }
  return out;
}

// Keeps only what lies under params.filename and params.binary.
class PayloadSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit PayloadSax(Output& out) : out_(out) {}

  bool null() override { return outside_binary(); }
  bool boolean(bool) override { return outside_binary(); }
  bool number_integer(number_integer_t) override { return outside_binary(); }
  bool number_unsigned(number_unsigned_t n) override {
    if (outside_binary()) return true;
    push_byte(out_.bytes, n);
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return outside_binary(); }
  bool string(string_t& s) override {
    if (depth_ == 2 && in_params_ && key_ == "filename") out_.filename = s;
    return outside_binary();
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!outside_binary()) return false;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) in_params_ = k == "params";
    key_ = k;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!outside_binary()) return false;
    ++depth_;
    if (depth_ == 3 && in_params_ && key_ == "binary") {
      in_binary_ = true;
      out_.bytes.reserve(kInitialRoom);
    }
    return true;
  }
  bool end_array() override {
    if (depth_ == 3) in_binary_ = false;
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Inside the byte list, anything but an unsigned integer is refused.
  bool outside_binary() const { return !(in_binary_ && depth_ == 3); }

  Output& out_;
  int depth_ = 0;
  bool in_params_ = false;
  bool in_binary_ = false;
  std::string key_;
};

Output read_nlohmann_sax(const std::string& text) {
  Output out;
  PayloadSax sax(out);
  if (!nlohmann::json::sax_parse(text, &sax)) die("nlohmann sax: parse");
  return out;
}

// ---- driver ----

std::string read_file(const char* path, std::size_t padding) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die(std::string("cannot read ") + path);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(0);
  std::string text;
  text.reserve(size + padding);
  text.resize(size);
  in.read(text.data(), static_cast<std::streamsize>(size));
  return text;
}

int generate(const char* path) {
  std::mt19937_64 rng(20240601);
  std::string text = R"({"params":{"filename":"payload.bin","binary":[)";
  text.reserve(64 << 20);
  for (std::size_t i = 0; i < kBytes; ++i) {
    if (i) text += ',';
    text += std::to_string(rng() & 0xFF);
  }
  text += "]}}";
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  std::printf("%s: %zu bytes of JSON for %zu bytes\n", path, text.size(), kBytes);
  return 0;
}

int run(const std::string& reader, const char* path) {
  const bool prepadded = reader == "simdjson-ondemand-prepadded";
  const std::string text = read_file(path, prepadded ? simdjson::SIMDJSON_PADDING : 0);
  const std::size_t before = resident_bytes();

  const auto start = std::chrono::steady_clock::now();
  Output out;
  if (reader == "kirvanel") {
    out = read_kirvanel(text);
  } else if (reader == "simdjson-dom") {
    out = read_simdjson_dom(text);
  } else if (reader == "simdjson-ondemand") {
    simdjson::padded_string padded(text);
    out = read_simdjson_ondemand(padded);
  } else if (prepadded) {
    out = read_simdjson_ondemand(
        simdjson::padded_string_view(text.data(), text.size(), text.capacity()));
  } else if (reader == "nlohmann-dom") {
    out = read_nlohmann_dom(text);
  } else if (reader == "nlohmann-sax") {
    out = read_nlohmann_sax(text);
  } else {
    die("unknown reader " + reader);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (out.bytes.size() != kBytes || out.filename != "payload.bin") die(reader + ": wrong result");
  std::uint64_t checksum = 1469598103934665603ull;  // FNV-1a
  for (std::uint8_t b : out.bytes) checksum = (checksum ^ b) * 1099511628211ull;
  const std::size_t peak = peak_bytes();
  const double peak_mib = static_cast<double>(peak - std::min(peak, before)) / (1024.0 * 1024.0);
  std::printf("%s %.4f %.1f %.1f %zu %016llx\n", reader.c_str(), seconds,
              static_cast<double>(text.size()) / 1e6 / seconds, peak_mib, out.bytes.size(),
              static_cast<unsigned long long>(checksum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "generate") return generate(argv[2]);
  if (argc == 4 && std::string_view(argv[1]) == "run") return run(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: bench_json_payload generate FILE\n"
               "       bench_json_payload run READER FILE\n");
  return 2;
}
