#pragma once

// Stand-ins for the cloud services at the level of whole behaviours, built on
// FakeServer: an OpenAI-style transcription server and a chat-completions
// server that "translates" by tagging each line. Tests point the core at
// them through ORVANTA_<ID>_BASE_URL.

#include "fakes/fake_server.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace orvanta::test {

// A transcription reply of `count` segments "<prefix> <i>", one a second.
Reply transcription_reply(int count, std::string_view prefix = "line");

// A chat reply translating every line of the request's user message into
// "<prefix><text>".
Reply translation_reply(const ReceivedRequest& request, std::string_view prefix = "EN: ");

// POST /audio/transcriptions: every upload is answered with one segment,
// "line 1" from 0.5 to 1.5 seconds.
class FakeTranscriptionService
{
  public:
    FakeTranscriptionService();

    // The base address to give as ORVANTA_OPENAI_BASE_URL (or a custom URL).
    std::string base_url() const { return server.url("/v1"); }
    // Uploads answered so far (successfully or not).
    int uploads() const { return uploads_.load(); }

    // Holds every answer back this long (a slow service).
    std::atomic<int> delay_ms = 0;
    // Answers with this status and an error body instead of a transcript.
    std::atomic<int> fail_status = 0;
    // Answers this many uploads with a web page and status 200, as a proxy
    // in the way might.
    std::atomic<int> pages = 0;
    // Names this as the language heard in every answer ("language", as
    // Whisper does); none when empty.
    void report_language(std::string language);

    FakeServer server;

  private:
    std::string language() const;

    std::atomic<int> uploads_ = 0;
    mutable std::mutex mutex_;
    std::string language_;
};

// POST /chat/completions: answers each request with `translation_reply`.
class FakeChatService
{
  public:
    FakeChatService();

    std::string base_url() const { return server.url("/v1"); }
    int requests() const { return requests_.load(); }

    std::atomic<int> delay_ms = 0;
    std::atomic<int> fail_status = 0;

    FakeServer server;

  private:
    std::atomic<int> requests_ = 0;
};

} // namespace orvanta::test
