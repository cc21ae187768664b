// volrec verify IMAGE: reads the whole image again and recomputes the hashes it stores.
#include <memory>

#include "commands.h"
#include "images.h"
#include "progress.h"
#include "report.h"

namespace volrec::cli {
namespace {

int on_progress(uint64_t done, uint64_t total, void* user) {
  // A total of 0 is passed on as -1, which avoids dividing by zero; otherwise 250 of 1000 gives
  // 25, rounded down.
  static_cast<Progress*>(user)->update(done, total ? static_cast<int>(done * 100 / total) : -1);
  return 1;
}

}  // namespace

Command add_verify(CLI::App& parent, Context& ctx) {
  // The parser fills this string after add_verify has returned, so it lives on the heap and the
  // closure below shares ownership of it.
  auto image = std::make_shared<std::string>();
  auto* app = parent.add_subcommand(
      "verify", "recompute an image's stored hashes; exit status 0 when they match, 1 when not");
  app->add_option("IMAGE", *image, "image file (the first segment of a set)")->required();
  add_common_flags(app, ctx.common);
  app->footer(
      "Reads every byte of the media, as the image's format gives it, and compares MD5 and SHA1 "
      "with the values stored in the image (E01). An image that stores no hash cannot be verified "
      "(exit 1); its computed hashes are still shown.");
  // ctx is captured by reference and must outlive the returned Command.
  return {app, [&ctx, image]() {
            char why[1024];
            std::unique_ptr<VOLREC_IMAGE, void (*)(VOLREC_IMAGE*)> img(
                VOLREC_OpenImage(image->c_str(), why, sizeof why), VOLREC_CloseImage);
            if (!img) throw Failure(kDisk, "cannot open the image " + *image + ": " + why);
            VOLREC_IMAGE_VERIFY v{};
            uint64_t untried = 0;
            int ok;
            {
              // The block ends the bar's life before the report is built or a failure is thrown.
              // Its address goes through the library call as the user pointer that on_progress
              // casts back.
              Progress bar("verify");
              ok = VOLREC_VerifyImageEx(img.get(), on_progress, &bar, &v, &untried);
              bar.finish();
            }
            // A failed run that still computed hashes goes on to the report, where ok keeps it
            // from counting as verified. With no computed hash there is nothing to compare, so it
            // becomes a Failure.
            if (!ok && v.computed_count == 0) throw Failure(kDisk, "cannot read " + *image + ": " + last_error_text());
            nlohmann::json j = image_json(img.get(), *image);
            nlohmann::json computed = nlohmann::json::object();
            for (uint32_t i = 0; i < v.computed_count; ++i) computed[v.computed[i].algorithm] = v.computed[i].value;
            std::string text = *image + ":\n";
            nlohmann::json results = nlohmann::json::array();
            for (const auto& [alg, stored] : j["stored_hashes"].items()) {
              // contains comes first because operator[] on a non-const json object would insert a
              // null entry for a missing algorithm, and that entry would then appear in computed.
              // The strings must be equal exactly, so letter case counts.
              const bool match = computed.contains(alg) && computed[alg] == stored;
              results.push_back({{"algorithm", alg}, {"stored", stored}, {"computed", computed.value(alg, "")}, {"match", match}});
              text += "  " + alg + " " + (match ? "matches   " : "DIFFERS   ") + "stored " + stored.get<std::string>() +
                      (match ? "" : ", computed " + computed.value(alg, std::string("-"))) + "\n";
            }
            // When the image stores no hash, the loop above adds nothing and this one lists every
            // computed value.
            for (const auto& [alg, value] : computed.items())
              if (!j["stored_hashes"].contains(alg)) text += "  " + alg + " computed " + value.get<std::string>() + "\n";
            if (v.bad_bytes)
              text += "  " + std::to_string(v.bad_bytes) +
                      (j["format"] == "E01" ? " bytes lie in chunks that fail their checksums or in missing segments\n"
                                            : " bytes cannot be read\n");
            if (untried)
              text += "  of those, the last " + std::to_string(untried) +
                      " were not read: they lie past where the set's segment files end, and libewf can give none of them\n";
            // The verdict rests on the library's counters, not on the match flags above. Without
            // stored > 0, an image with no hash would pass as 0 of 0; 2 of 2 matching with 512 bad
            // bytes is still not verified.
            const bool verified = ok && v.stored > 0 && v.matched == v.stored && v.bad_bytes == 0;
            text += verified ? "verified: every stored hash matches\n"
                             : v.stored == 0 ? "NOT VERIFIED: the image stores no hash\n"
                                             : "NOT VERIFIED: the image does not match what it stores\n";
            nlohmann::json out = {{"image", *image},      {"format", j["format"]}, {"size", j["size"]},
                                  {"hashes", results},    {"computed", computed},  {"bad_bytes", v.bad_bytes},    {"untried_bytes", untried},
                                  {"verified", verified}};
            Output::write(render_record(ctx.common.format(), out, text));
            return verified ? static_cast<int>(kOk) : static_cast<int>(kNothing);
          }};
}

}  // namespace volrec::cli
