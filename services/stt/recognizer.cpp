#include "stt/recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "stt/release_memory.hpp"

namespace vocaro::services {

class PooledRecognizer final : public Recognizer {
 public:
  PooledRecognizer(RecognizerPool& pool, ps_decoder_t* ps, AudioSource source)
      : pool_(pool), ps_(ps), source_(source) {}
  ~PooledRecognizer() override {
    if (in_utterance_) ps_end_utt(ps_);
    pool_.give_back(ps_, source_);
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
  ps_decoder_t* ps_;
  AudioSource source_;
  bool in_utterance_ = false;
};

namespace {

// Replaces the decoder's language model by the general and the domain model interpolated. The library
// counts references: the set takes its own to both models and the decoder's search its own to the set, so
// each reference made here is given up here, whether or not the next step took one (as the library's own
// ps_set_lm_file does).
bool use_domain_model(ps_decoder_t* ps, const PocketsphinxModel& model) {
  cmd_ln_t* config = ps_get_config(ps);
  logmath_t* lmath = ps_get_logmath(ps);
  ngram_model_t* general = ngram_model_read(config, model.lm.c_str(), NGRAM_AUTO, lmath);
  ngram_model_t* domain = ngram_model_read(config, model.domain_lm.c_str(), NGRAM_AUTO, lmath);
  if (general == nullptr || domain == nullptr) {
    if (general != nullptr) ngram_model_free(general);
    if (domain != nullptr) ngram_model_free(domain);
    return false;
  }
  ngram_model_t* models[] = {general, domain};
  char general_name[] = "general";
  char domain_name[] = "domain";
  char* names[] = {general_name, domain_name};
  const float32 weights[] = {1.0F - model.domain_weight, model.domain_weight};
  ngram_model_t* mixed = ngram_model_set_init(config, models, names, weights, 2);
  ngram_model_free(general);
  ngram_model_free(domain);
  if (mixed == nullptr) return false;
  const bool added = ps_set_lm(ps, "mixed", mixed) >= 0;
  ngram_model_free(mixed);
  return added && ps_set_search(ps, "mixed") >= 0;
}

// Applies the telephone transform to a decoder's model; false when it cannot be read.
bool hear_telephone(ps_decoder_t* ps, const std::string& transform) {
  ps_mllr_t* mllr = ps_mllr_read(transform.c_str());
  return mllr != nullptr && ps_update_mllr(ps, mllr) != nullptr;  // the decoder owns the transform now
}

}  // namespace

RecognizerPool::~RecognizerPool() {
  for (auto& idle : idle_) ps_free(static_cast<ps_decoder_t*>(idle.decoder));
}

Expected<std::unique_ptr<Recognizer>> RecognizerPool::acquire(AudioSource source) {
  void* other = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The most recently used for this source: the others then age out together.
    auto same = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) { return idle.source == source; });
    if (same != idle_.rend()) {
      auto* ps = static_cast<ps_decoder_t*>(same->decoder);
      idle_.erase(std::next(same).base());
      return std::unique_ptr<Recognizer>(new PooledRecognizer(*this, ps, source));
    }
    // None for this source: one idle for the other makes way, so the pool holds no more than before.
    if (!idle_.empty()) {
      other = idle_.back().decoder;
      idle_.pop_back();
      --live_;
    }
  }
  if (other != nullptr) {
    ps_free(static_cast<ps_decoder_t*>(other));
    release_free_memory();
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
  // The voice detector counts 10 ms frames.
  const std::string post = std::to_string(kDetectorHangoverMs / 10);
  std::vector<const char*> argv = {
      "-hmm",      model_.hmm.c_str(), "-lm", model_.lm.c_str(), "-dict", model_.dict.c_str(), "-vad_postspeech",
      post.c_str()};
  auto settings = model_.decoder_args;
  std::string telephone_params;
  if (source == AudioSource::telephone && !model_.telephone_mllr.empty()) {
    settings.insert(settings.end(), model_.telephone_decoder_args.begin(), model_.telephone_decoder_args.end());
    // The transform's front-end settings beside it (its starting cepstral mean), when the build made them.
    std::filesystem::path params = model_.telephone_mllr;
    params.replace_extension(".feat.params");
    std::error_code error;
    if (std::filesystem::exists(params, error)) {
      telephone_params = params.string();
      settings.emplace_back("-featparams", telephone_params);
    }
  }
  for (const auto& setting : settings) {
    const std::string& name = setting.first;
    const std::string& value = setting.second;
    // The parser refuses a name given twice: a later setting replaces the earlier one.
    auto named = std::find_if(argv.begin(), argv.end(), [&](const char* arg) { return name == arg; });
    if (named != argv.end() && (named - argv.begin()) % 2 == 0) {
      *std::next(named) = value.c_str();
    } else {
      argv.push_back(name.c_str());
      argv.push_back(value.c_str());
    }
  }
  // The library's parser takes a mutable argv but does not change it.
  cmd_ln_t* config =
      cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), const_cast<char**>(argv.data()), TRUE);
  if (config == nullptr) return fail("pocketsphinx: bad configuration (model under " + model_.hmm + "?)");
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  if (ps == nullptr) return fail("pocketsphinx: cannot load the model from " + model_.hmm);
  if (!model_.domain_lm.empty() && !use_domain_model(ps, model_)) {
    ps_free(ps);
    return fail("pocketsphinx: cannot load the domain model " + model_.domain_lm);
  }
  if (source == AudioSource::telephone && !model_.telephone_mllr.empty() &&
      !hear_telephone(ps, model_.telephone_mllr)) {
    ps_free(ps);
    return fail("pocketsphinx: cannot read the telephone transform " + model_.telephone_mllr);
  }
  // A decoder that never ran cuts its first caller's speech into pieces: run it through a second of
  // silence first, as a decoder a finished call gives back has been.
  const std::vector<std::int16_t> silence(16000, 0);
  ps_start_utt(ps);
  ps_process_raw(ps, silence.data(), silence.size(), FALSE, FALSE);
  ps_end_utt(ps);
  std::lock_guard lock(mutex_);
  ++live_;
  return std::unique_ptr<Recognizer>(new PooledRecognizer(*this, ps, source));
}

std::size_t RecognizerPool::free_idle(std::chrono::steady_clock::duration idle_for) {
  std::vector<void*> doomed;
  {
    std::lock_guard lock(mutex_);
    const auto cutoff = std::chrono::steady_clock::now() - idle_for;
    // Given back in order, so the longest idle come first; the most recently used is the one kept.
    std::erase_if(idle_, [&](const Idle& idle) {
      if (idle.since > cutoff || live_ - doomed.size() <= 1) return false;
      doomed.push_back(idle.decoder);
      return true;
    });
    live_ -= doomed.size();
  }
  for (void* decoder : doomed) ps_free(static_cast<ps_decoder_t*>(decoder));
  if (!doomed.empty()) release_free_memory();
  return doomed.size();
}

std::size_t RecognizerPool::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void RecognizerPool::give_back(void* decoder, AudioSource source) {
  std::lock_guard lock(mutex_);
  idle_.push_back({decoder, source, std::chrono::steady_clock::now()});
}

}  // namespace vocaro::services
