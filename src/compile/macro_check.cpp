// Predefines each macro in a preprocessor of its own and reports what the compiler says.
#include "compile/macro_check.h"

#include <fmt/format.h>

#include <slang/diagnostics/DiagnosticEngine.h>
#include <slang/diagnostics/Diagnostics.h>
#include <slang/parsing/Preprocessor.h>
#include <slang/text/SourceManager.h>
#include <slang/util/Bag.h>
#include <slang/util/BumpAllocator.h>

namespace brevant {

std::vector<std::string> macro_rejections(const std::vector<std::string>& macros) {
    std::vector<std::string> rejections;
    slang::SourceManager sources;
    slang::BumpAllocator allocator;
    slang::DiagnosticEngine engine(sources);
    for (const std::string& macro : macros) {
        slang::parsing::PreprocessorOptions options;
        options.predefines = {macro};
        slang::Bag bag;
        bag.set(options);
        slang::Diagnostics diagnostics;
        // The constructor reads the predefined macros.
        slang::parsing::Preprocessor preprocessor(sources, allocator, diagnostics, bag);
        if (!diagnostics.empty()) {
            rejections.push_back(fmt::format("Macro '{}' is not accepted: {}", macro,
                                             engine.formatMessage(diagnostics.front())));
        }
    }
    return rejections;
}

} // namespace brevant
