// A named queue, one command list recorded for it and one fence: a renderer thread records GPU work
// on it, submits it and waits for it.
#pragma once

#include <memory>
#include <quarn/render_interface.hpp>
#include <string>

namespace Lumarc {

class RenderWorker {
public:
    RenderWorker(quarn::RenderDevice* device, const std::string& name, quarn::RenderCommandListType type);
    ~RenderWorker();

    // False when the queue, the list or the fence could not be made.
    bool valid() const {
        return commandQueue != nullptr && commandList != nullptr && commandFence != nullptr;
    }
    // Submits the closed list, signalling the fence.
    void execute();
    // Blocks until the fence of the last execute is reached.
    void wait();

    quarn::RenderDevice* device;
    std::string name;
    std::unique_ptr<quarn::RenderCommandQueue> commandQueue;
    std::unique_ptr<quarn::RenderCommandList> commandList;
    std::unique_ptr<quarn::RenderCommandFence> commandFence;
};

// Opens the worker's list for its lifetime; at the end closes it, submits it and waits for the GPU.
class RenderWorkerExecution {
public:
    explicit RenderWorkerExecution(RenderWorker* worker);
    ~RenderWorkerExecution();
    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

private:
    RenderWorker* worker;
};

} // namespace Lumarc
