// The web UI's names for the sampler names other generators write.
#include "sampler_names.h"

#include <gtest/gtest.h>

namespace tlv::server::meta {
namespace {

TEST(SamplerNames, MapToTheWebUiNames) {
  struct Case {
    const char* sampler;
    const char* schedule;
    const char* name;
    const char* schedule_type;
  };
  const Case cases[] = {
      {"euler_ancestral", "karras", "Euler a", "Karras"},    // ComfyUI
      {"k_euler_ancestral", "karras", "Euler a", "Karras"},  // NovelAI
      {"euler_a", "", "Euler a", ""},                        // InvokeAI
      {"Euler a", "", "Euler a", ""},                        // the web UI itself
      {"Euler Ancestral Karras", "", "Euler a", "Karras"},   // Stability Matrix
      {"DPM++ 2M Karras", "", "DPM++ 2M", "Karras"},         // the web UI before schedule types
      {"dpmpp_2m", "normal", "DPM++ 2M", "Normal"},
      {"dpmpp_2m_k", "", "DPM++ 2M", "Karras"},  // InvokeAI's Karras suffix
      {"dpmpp_2m_sde_gpu", "exponential", "DPM++ 2M SDE", "Exponential"},
      {"uni_pc_bh2", "sgm_uniform", "UniPC", "SGM Uniform"},
      {"sample_dpmpp_2m", "", "DPM++ 2M", ""},  // early ComfyUI
      // unknown names - kept as written
      {"my_custom_sampler", "my_schedule", "my_custom_sampler", "my_schedule"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SamplerName got = webui_sampler_name(c.sampler, c.schedule);
    EXPECT_EQ(got.sampler, c.name) << c.sampler;
    EXPECT_EQ(got.schedule, c.schedule_type) << c.sampler;
  }
}

}  // namespace
}  // namespace tlv::server::meta
