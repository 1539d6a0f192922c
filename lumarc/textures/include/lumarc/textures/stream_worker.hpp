// One "Lumarc Stream" thread of the texture cache: it takes the newest stream request, reads the
// image out of its pack, decodes it onto the GPU through its own copy queue and hands the texture
// to the upload thread as a stream result. Reading and decoding thus stay off the upload thread and
// the renderer's threads; the workers run at below-normal priority.
#pragma once

#include "lumarc/render_worker.hpp"
#include "lumarc/textures/replacement_map.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>
#include <thread>
#include <vector>

namespace Lumarc {

class TextureCache;

class StreamWorker {
public:
    // Makes the worker's copy queue on the cache's direct device and starts the thread.
    explicit StreamWorker(TextureCache& textureCache);
    // Stops and joins the thread.
    ~StreamWorker();
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    std::unique_ptr<RenderWorker> worker; // "Lumarc Stream Worker"
    TextureCache& textureCache;
    std::thread thread;
    std::atomic<bool> running = false;
    // The upload buffer of the last image, kept until the next one.
    std::unique_ptr<quarn::RenderBuffer> uploadBuffer;

private:
    void threadLoop();
    void serve(const StreamRequest& request);

    std::vector<uint8_t> bytes;
};

} // namespace Lumarc
