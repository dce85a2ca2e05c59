// The records each routine's loop writes. Log searches and the people who
// read the logs know the routines by these texts, so they are kept side by
// side and changed only together with whatever looks for them.
#pragma once

#include "routines/loop/routine.hpp"

namespace dorvane::routines::messages {

inline constexpr loop::Messages kCustomCfg{
    .start = "Starting custom config routine...",
    .notAuthenticated = "Client is unauthenticated while starting custom config routine",
    .failure = "An error occurred while starting custom config routine",
    .finish = "Finished getting custom config routine",
    .panic = "Recovered from panic! Trying restart config routine in 60s",
};

inline constexpr loop::Messages kHealth{
    .start = "Starting health routine...",
    .notAuthenticated = "The client is not authenticated",
    .failure = "An error occurred while starting health routine",
    .finish = "Finished health checker routine",
    .panic = "Recovered from panic! Trying restart health checker routine in 60s",
};

// The routines below say nothing while the client is not authenticated.

inline constexpr loop::Messages kUploader{
    .start = "Starting uploader routine...",
    .failure = "An error occurred while uploading documents",
    .finish = "Finished uploader routine...",
    .panic = "Recovered from panic! Trying restart uploader routine in 60s",
};

inline constexpr loop::Messages kIndexer{
    .start = "Starting indexer routine...",
    .failure = "An error occurred while indexing documents",
    .finish = "Finished indexer routine...",
    .panic = "Recovered from panic! Trying restart indexer in 60s",
};

inline constexpr loop::Messages kReport{
    .start = "Starting report routine...",
    .failure = "An error occurred while starting report routine",
    .finish = "Finished report routine...",
    .panic = "Recovered from panic! Trying restart report generator routine in 60s",
};

inline constexpr loop::Messages kStatistics{
    .start = "Starting statistics routine...",
    .failure = "An error occurred while starting statistics routine",
    .finish = "Finished statistics checker routine",
    .panic = "Recovered from panic! Trying restart statistics checker routine in 60s",
};

inline constexpr loop::Messages kDownloader{
    .start = "Starting downloader routine...",
    .failure = "An error occurred while downloading documents",
    .finish = "Finished downloader routine",
    .panic = "Recovered from panic! Trying restart downloader routine in 60s",
};

}  // namespace dorvane::routines::messages
