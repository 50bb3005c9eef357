// Compiled only so that its target builds the precompiled header that the
// other targets of its group reuse (cmake/PrecompiledHeaders.cmake).
