// Handing the memory that the allocator keeps free back to the system.
#pragma once

namespace brevant {

/// Returns to the system the free memory that the process's allocator holds: a compile
/// takes a great deal for a short time, and without this the server would keep its peak
/// for the rest of its life.
void give_back_free_memory();

} // namespace brevant
