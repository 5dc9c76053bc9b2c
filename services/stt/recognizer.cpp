#include "stt/recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>

namespace vocaro::services {

class PooledRecognizer final : public Recognizer {
 public:
  PooledRecognizer(RecognizerPool& pool, int frames, ps_decoder_t* ps) : pool_(pool), frames_(frames), ps_(ps) {}
  ~PooledRecognizer() override {
    if (in_utterance_) ps_end_utt(ps_);
    pool_.give_back(frames_, ps_);
  }
  void start_utterance() override {
    ps_start_utt(ps_);
    in_utterance_ = true;
  }
  bool process(std::span<const std::int16_t> samples) override {
    ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE);
    return ps_get_in_speech(ps_) != 0;
  }
  std::string partial() override {
    const char* hyp = ps_get_hyp(ps_, nullptr);
    return hyp ? hyp : "";
  }
  std::string end_utterance() override {
    ps_end_utt(ps_);
    in_utterance_ = false;
    const char* hyp = ps_get_hyp(ps_, nullptr);
    return hyp ? hyp : "";
  }

 private:
  RecognizerPool& pool_;
  int frames_;
  ps_decoder_t* ps_;
  bool in_utterance_ = false;
};

RecognizerPool::~RecognizerPool() {
  for (auto& [frames, decoder] : idle_) ps_free(static_cast<ps_decoder_t*>(decoder));
}

Expected<std::unique_ptr<Recognizer>> RecognizerPool::acquire(int silence_ms) {
  // The voice detector counts 10 ms frames.
  int frames = std::clamp(silence_ms / 10, 10, 300);
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(idle_.begin(), idle_.end(), [&](auto& e) { return e.first == frames; });
    if (it != idle_.end()) {
      auto* ps = static_cast<ps_decoder_t*>(it->second);
      idle_.erase(it);
      return std::unique_ptr<Recognizer>(new PooledRecognizer(*this, frames, ps));
    }
  }
  // The library's log goes to one process-wide file that "-logfn" would reopen on every decoder,
  // closing it under decoders running on other threads; switch it off once instead. Loading is
  // serialised because the library's start-up is not documented as thread-safe.
  static std::mutex load_mutex;
  std::lock_guard load_lock(load_mutex);
  static const bool quiet = [] {
    err_set_logfp(nullptr);
    return true;
  }();
  (void)quiet;
  std::string post = std::to_string(frames);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model_.hmm.c_str(), "-lm", model_.lm.c_str(), "-dict",
                                 model_.dict.c_str(), "-vad_postspeech", post.c_str(), nullptr);
  if (config == nullptr) return fail("pocketsphinx: bad configuration (model under " + model_.hmm + "?)");
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  if (ps == nullptr) return fail("pocketsphinx: cannot load the model from " + model_.hmm);
  return std::unique_ptr<Recognizer>(new PooledRecognizer(*this, frames, ps));
}

void RecognizerPool::give_back(int frames, void* decoder) {
  std::lock_guard lock(mutex_);
  idle_.emplace_back(frames, decoder);
}

}  // namespace vocaro::services
