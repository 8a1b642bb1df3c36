/*
 * Plays an in-memory WAVE file through a GStreamer pipeline built per call. Play() starts the
 * pipeline, and Finish() tears it down and reports the outcome on SignalSoundPlayed. Finish() runs
 * from a bus watch on the main loop, from a failed start, from a new Play(), or from the
 * destructor. At most one Playback is current at a time, held in playback_. The sink element and
 * the GStreamer start-up are process-wide, shared by every player.
 */
#include "platform/sound_player.h"

#include <gst/gst.h>

namespace kw52 {

namespace {

std::string& SinkDescription() {
    static std::string description = "autoaudiosink";
    return description;
}

bool EnsureGstreamer() {
    // Initialised on first use only; a failed start-up is remembered, so no later player tries
    // again.
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
    return ready;
}

}  // namespace

void SetAudioSinkDescription(const std::string& description) { SinkDescription() = description; }

sigc::signal<void(bool)>& SignalSoundPlayed() {
    static sigc::signal<void(bool)> signal;
    return signal;
}

sigc::signal<void()>& SignalSoundStarted() {
    static sigc::signal<void()> signal;
    return signal;
}

// One run of the sound: a pipeline fed from the bytes and its bus watch.
struct SoundPlayer::Playback {
    SoundPlayer* owner = nullptr;
    GstElement* pipeline = nullptr;
    guint watch = 0;
};

SoundPlayer::SoundPlayer(std::vector<unsigned char> wave) : wave_(std::move(wave)) {}

SoundPlayer::~SoundPlayer() {
    if (playback_) Finish(playback_, false);
}

void SoundPlayer::Finish(Playback* playback, bool played) {
    // A watch set to zero means the callback is removing its own source by returning
    // G_SOURCE_REMOVE, so it must not be removed here as well.
    if (playback->watch) g_source_remove(playback->watch);
    gst_element_set_state(playback->pipeline, GST_STATE_NULL);
    gst_object_unref(playback->pipeline);
    if (playback_ == playback) playback_ = nullptr;
    delete playback;
    // Emitted last, after playback_ is cleared, so a handler can call Play() again on the same
    // player.
    SignalSoundPlayed().emit(played);
}

void SoundPlayer::Play() {
    if (playback_) Finish(playback_, false);
    // These early returns emit neither SignalSoundStarted nor SignalSoundPlayed.
    if (wave_.empty() || !EnsureGstreamer()) return;
    // The WAVE header names the format; wavparse reads it, the converters
    // fit it to whatever the output takes.
    const std::string description =
        "appsrc name=source ! wavparse ! audioconvert ! audioresample ! " + SinkDescription();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // gst_parse_launch can return a pipeline together with an error. Both cases count as a failure
    // to play and report false.
    if (error) {
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        SignalSoundPlayed().emit(false);
        return;
    }
    auto* playback = new Playback{this, pipeline, 0};
    playback_ = playback;

    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    // The whole file goes in as one buffer, followed by end-of-stream, so wavparse sees the full
    // header and the pipeline reaches EOS once the sound has played.
    GBytes* bytes = g_bytes_new(wave_.data(), wave_.size());
    GstBuffer* buffer = gst_buffer_new_wrapped_bytes(bytes);
    g_bytes_unref(bytes);
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
    // The push-buffer action signal does not take over the buffer, so this reference is dropped
    // here.
    gst_buffer_unref(buffer);
    g_signal_emit_by_name(source, "end-of-stream", &flow);
    gst_object_unref(source);

    GstBus* bus = gst_element_get_bus(pipeline);
    playback->watch = gst_bus_add_watch(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
            auto* playback = static_cast<Playback*>(data);
            switch (GST_MESSAGE_TYPE(message)) {
                case GST_MESSAGE_EOS:
                    // Zeroed before Finish() so that Finish() does not remove the source that is
                    // dispatching; returning G_SOURCE_REMOVE does that.
                    playback->watch = 0;
                    playback->owner->Finish(playback, true);
                    return G_SOURCE_REMOVE;
                case GST_MESSAGE_ERROR:
                    // No audio device, no plug-in: the sound is simply not heard.
                    playback->watch = 0;
                    playback->owner->Finish(playback, false);
                    return G_SOURCE_REMOVE;
                default: return G_SOURCE_CONTINUE;
            }
        },
        playback);
    gst_object_unref(bus);
    // A state change that fails outright ends the playback with false, and no start is reported.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Finish(playback, false);
        return;
    }
    SignalSoundStarted().emit();
}

}  // namespace kw52
