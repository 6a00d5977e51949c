/*
 * Pins the texts, nesting and classification of the core Error type. Each case builds errors
 * directly, some from an IoError, and compares strings, pointers or kinds exactly, so a change in
 * wording or in the mapping from I/O category to kind fails here. The cases share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/error/IoError.h"

using namespace orvex::core;

TEST(OrvexError, DisplayDebugAndNesting) {
    const Error inner = Error::unavailable("Websocket peer does not respond.");
    EXPECT_EQ(inner.display(), "Service unavailable { Websocket peer does not respond. }");
    EXPECT_EQ(inner.debug(), "Error { kind: Unavailable, error: ErrorMessage(\"Websocket peer does not respond.\") }");
    EXPECT_STREQ(inner.what(), "Service unavailable { Websocket peer does not respond. }");
    // Wrapping keeps the inner error's whole display text, its own prefix and braces included,
    // inside the braces of the outer one.
    const Error outer = Error::internal(inner);
    EXPECT_EQ(outer.display(), "Internal error { Service unavailable { Websocket peer does not respond. } }");
    // The source is one level below the wrapped error: a message has none.
    EXPECT_EQ(inner.source(), nullptr);
    EXPECT_EQ(Error::failed_precondition("x").display(), "Invalid state { x }");
    EXPECT_EQ(Error(ErrorKind::Unauthenticated, "x").display(), "No valid authentication credentials { x }");
}

TEST(OrvexError, KindsOutsideTheTableMustNotBeUsed) {
    // 127 and -128 are the ends of the signed byte range. Values far from the table must give the
    // same fixed text as those close to it.
    for (int value : {0, 17, -1, 127, -128})
        EXPECT_EQ(display(static_cast<ErrorKind>(value)), "Operation must not be used") << value;
}

TEST(OrvexError, CopiesShareTheSourceAndFindWalksTheChain) {
    const Error io(IoError(IoCategory::TimedOut, "late"));
    const Error copy = io;  // NOLINT: copied like an exception
    // The pointers are compared, not the texts: a copy must refer to the same source object and
    // not to a clone of it.
    EXPECT_EQ(copy.error().get(), io.error().get());
    const Error wrapped = Error::internal(copy);
    // The IoError sits two levels down here, under the copy that `wrapped` holds, so looking at
    // the direct source alone would miss it.
    ASSERT_NE(wrapped.find<IoError>(), nullptr);
    EXPECT_EQ(wrapped.find<IoError>()->category(), IoCategory::TimedOut);
}

TEST(OrvexError, IoErrorsConvertByCategory) {
    struct Row {
        IoError error;
        ErrorKind kind;
    };
    // Rows made with from_errno check two steps at once, errno to category and category to kind;
    // rows made from an IoCategory check only the second.
    const Row rows[] = {
        {IoError::from_errno(ECONNREFUSED, "connect"), ErrorKind::Unavailable},
        {IoError::from_errno(ECONNRESET), ErrorKind::Aborted},
        {IoError::from_errno(EPIPE), ErrorKind::Aborted},
        {IoError::from_errno(EINTR), ErrorKind::Cancelled},
        {IoError::from_errno(ETIMEDOUT), ErrorKind::DeadlineExceeded},
        {IoError(IoCategory::UnexpectedEof, "eof"), ErrorKind::FailedPrecondition},
        {IoError(IoCategory::WriteZero, "zero"), ErrorKind::ResourceExhausted},
        {IoError::from_errno(ENOSPC), ErrorKind::Unknown},
        {IoError::from_errno(ENOENT), ErrorKind::NotFound},
        {IoError::from_errno(EACCES), ErrorKind::PermissionDenied},
        {IoError::from_errno(EADDRINUSE), ErrorKind::AlreadyExists},
        {IoError(IoCategory::InvalidInput, "x"), ErrorKind::InvalidArgument},
        {IoError(IoCategory::InvalidData, "x"), ErrorKind::FailedPrecondition},
    };
    for (const auto& row : rows) {
        // This relies on the implicit conversion from IoError to Error; making that constructor
        // explicit would stop it compiling.
        const Error e = row.error;
        EXPECT_EQ(e.kind(), row.kind) << row.error.debug();
    }
    EXPECT_EQ(Error(IoError::from_errno(ECONNREFUSED, "connect")).display(),
              "Service unavailable { connect: Connection refused }");
    EXPECT_EQ(IoError(IoCategory::InvalidData, "MAC mismatch").debug(), "Kind(InvalidData, \"MAC mismatch\")");
}
