// An executor of plain functions over a fixed pool of workers, each running one function at a
// time: a function goes to the first idle worker, in index order.
//
// When every worker is busy the function is refused at once (TryAgainException "Function queue
// is full. Try again later."), and the caller's function object is still intact. StopAndJoin
// stops every worker after its running function and closes the pool: later submissions are
// refused (NotAuthorizedException).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace UtilsCpp {

class PoolExecutor2 {
public:
    // Workers named name, "_" and their index from 0, each on its own thread. 0 workers:
    // InvalidArgumentException.
    PoolExecutor2(unsigned short nbWorkers, std::string name, int logModule);
    // StopAndJoin must have been called; when it was not, that is asserted and done here.
    ~PoolExecutor2();
    PoolExecutor2(const PoolExecutor2&) = delete;
    PoolExecutor2& operator=(const PoolExecutor2&) = delete;

    // Hands a copy of the function to the first idle worker; the caller's object is only copied.
    void DoExecute(std::function<void()>&& fct);

    // Stops every worker, then joins every thread, in index order. Once only (asserted).
    void StopAndJoin();

    const std::string& GetName() const { return m_name; }

private:
    void StopAndJoinStarted();

    std::string m_name;
    std::vector<std::shared_ptr<void>> m_tasks;
    std::vector<std::thread> m_threads;
};

} // namespace UtilsCpp
