// Placeholder until compilation is built.
namespace brevant {}
