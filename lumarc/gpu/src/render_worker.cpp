/*
 * Makes a queue, its list and a fence, and ties one recording to one submission followed by a
 * blocking wait.
 */
#include "lumarc/render_worker.hpp"

namespace Lumarc {

RenderWorker::RenderWorker(quarn::RenderDevice* device, const std::string& name,
                           quarn::RenderCommandListType type)
    : device(device), name(name) {
    commandQueue = device->createCommandQueue(type);
    // The list comes from the queue, so without a queue it stays null and valid() reports the
    // failure.
    if (commandQueue != nullptr) {
        commandList = commandQueue->createCommandList();
    }
    commandFence = device->createCommandFence();
}

// Releases in reverse order of creation, so the list goes before the queue that made it.
RenderWorker::~RenderWorker() {
    commandFence.reset();
    commandList.reset();
    commandQueue.reset();
}

void RenderWorker::execute() {
    const quarn::RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() {
    commandQueue->waitForCommandFence(commandFence.get());
}

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker) : worker(worker) {
    worker->commandList->begin();
}

RenderWorkerExecution::~RenderWorkerExecution() {
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

} // namespace Lumarc
