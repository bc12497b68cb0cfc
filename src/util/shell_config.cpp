/*
 * Reads the shell's configuration text and keeps only package.productName, which load_shell_config
 * returns or turns into an error. Both RecordShapes take the object form only, with every field
 * optional. key_reader builds, for a fixed field list, the key-to-index mapper that
 * jsonread::read_record calls before each member. The top record has one known field, package, so
 * its value reader always goes to read_package_config, which fills product_name or version by
 * index.
 */
#include "util/shell_config.h"

#include <utility>

namespace kv {
namespace {

using jsonread::kNoField;
using jsonread::kObjectEnd;
using jsonread::ReadingPoint;
using jsonread::RecordShape;

constexpr std::string_view kShellConfigFields[] = {"package"};
constexpr std::string_view kPackageFields[] = {"productName", "version"};

// Object form only, and every section optional, as the shell's own schema has it.
constexpr RecordShape expect_shell_config{"struct ShellConfig", "", kShellConfigFields,
                                          /*array_form=*/false, /*all_required=*/false};
constexpr RecordShape expect_package_config{"struct PackageConfig", "", kPackageFields,
                                            /*array_form=*/false, /*all_required=*/false};

template <std::size_t N>
auto key_reader(ReadingPoint& rp, const std::string_view (&fields)[N]) {
  // The lambda keeps references to rp and fields. The field lists are static arrays, and rp
  // outlives each read_record call that uses the lambda.
  return [&rp, &fields](bool& first, int& field) {
    std::string_view key;
    bool end = false;
    if (!rp.next_member_key(first, key, end)) return false;
    field = kObjectEnd;
    if (!end) {
      field = kNoField;
      for (std::size_t f = 0; f < N; ++f) {
        if (key == fields[f]) field = static_cast<int>(f);
      }
    }
    return true;
  };
}

// A text, or null for none.
bool read_optional_text(ReadingPoint& rp, std::optional<std::string>& out) {
  const int b = rp.peek_past_whitespace();
  // A leading 'n' is taken as null: after the step, read_ident_rest must find "ull", and out stays
  // empty. Any other byte goes to read_text, which fills a freshly emplaced text.
  if (b == 'n') {
    rp.step();
    out.reset();
    return rp.read_ident_rest("ull");
  }
  return rp.read_text(out.emplace());
}

bool read_package_config(ReadingPoint& rp, ShellConfig& out) {
  return jsonread::read_record(
      rp, expect_package_config, key_reader(rp, kPackageFields), [&](int field) {
        return read_optional_text(rp, field == 0 ? out.product_name : out.version);
      });
}

bool read_shell_config(ReadingPoint& rp, ShellConfig& out) {
  return jsonread::read_record(rp, expect_shell_config, key_reader(rp, kShellConfigFields),
                               [&](int) { return read_package_config(rp, out); });
}

}  // namespace

read_result<ShellConfig> parse_shell_config(std::string_view text) {
  return jsonread::read_whole_text<ShellConfig>(text, read_shell_config);
}

result<std::string> load_shell_config(std::string_view text) {
  auto parsed = parse_shell_config(text);
  if (!parsed) {
    return error("Failed to parse shell config: " + format_reading_error(parsed.error()));
  }
  // A text with no package section, no productName, or a null productName ends here.
  if (!parsed->product_name) {
    return error("Failed to get product name: the shell configuration names no `productName`");
  }
  return std::move(*parsed->product_name);
}

}  // namespace kv
