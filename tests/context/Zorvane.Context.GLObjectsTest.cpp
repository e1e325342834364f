// The owners of GL names on the test context: empty until made, moves that empty the source,
// the object deleted exactly when its last owner lets go of it.

#include "Zorvane.Context.GLObjects.h"

#include "GLTestFixture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <type_traits>

using namespace zorvane;

namespace {

// Per kind: an owner of a new object that GL knows as one (generated names become objects at
// their first bind), and whether a name is an object.
struct TextureKind {
    using Owner = TGLTexture;
    static Owner Make()
    {
        Owner owner = Owner::Create();
        glBindTexture(GL_TEXTURE_2D, owner.Name());
        glBindTexture(GL_TEXTURE_2D, 0);
        return owner;
    }
    static bool Exists(GLuint AName) { return glIsTexture(AName); }
};
struct BufferKind {
    using Owner = TGLBuffer;
    static Owner Make() { return Owner::Create(); }
    static bool Exists(GLuint AName) { return glIsBuffer(AName); }
};
struct FrameBufferKind {
    using Owner = TGLFrameBuffer;
    static Owner Make()
    {
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        Owner owner = Owner::Create();
        glBindFramebuffer(GL_FRAMEBUFFER, owner.Name());
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return owner;
    }
    static bool Exists(GLuint AName) { return glIsFramebuffer(AName); }
};
struct RenderBufferKind {
    using Owner = TGLRenderBuffer;
    static Owner Make()
    {
        Owner owner = Owner::Create();
        glBindRenderbuffer(GL_RENDERBUFFER, owner.Name());
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        return owner;
    }
    static bool Exists(GLuint AName) { return glIsRenderbuffer(AName); }
};
struct ProgramKind {
    using Owner = TGLProgram;
    static Owner Make() { return Owner::Create(); }
    static bool Exists(GLuint AName) { return glIsProgram(AName); }
};
struct ShaderKind {
    using Owner = TGLShader;
    static Owner Make() { return Owner::Create(GL_FRAGMENT_SHADER); }
    static bool Exists(GLuint AName) { return glIsShader(AName); }
};
struct VertexArrayKind {
    using Owner = TGLVertexArray;
    static Owner Make() { return Owner::Create(); }
    static bool Exists(GLuint AName) { return glIsVertexArray(AName); }
};

template <typename TKind>
class GLNameGLTest : public zvtest::GLTestFixture {
};

using Kinds = ::testing::Types<TextureKind, BufferKind, FrameBufferKind, RenderBufferKind, ProgramKind, ShaderKind,
                               VertexArrayKind>;
TYPED_TEST_SUITE(GLNameGLTest, Kinds);

TYPED_TEST(GLNameGLTest, OwnsItsObjectUntilItLetsGo)
{
    using Owner = typename TypeParam::Owner;
    static_assert(!std::is_copy_constructible_v<Owner> && std::is_nothrow_move_constructible_v<Owner>);

    Owner empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.Name(), 0u);
    empty.Reset(); // nothing to delete

    Owner first = TypeParam::Make();
    const GLuint name = first.Name();
    ASSERT_NE(name, 0u);
    ASSERT_TRUE(TypeParam::Exists(name));

    // A move hands the object on and leaves the source empty; the object lives on.
    Owner moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.Name(), name);
    EXPECT_TRUE(TypeParam::Exists(name));

    // Assigning over an owner deletes what it held.
    Owner second = TypeParam::Make();
    const GLuint secondName = second.Name();
    second = std::move(moved);
    EXPECT_FALSE(TypeParam::Exists(secondName));
    EXPECT_TRUE(TypeParam::Exists(name));
    EXPECT_FALSE(moved);

    // Released, the name is someone else's to delete; reset, the object is gone.
    {
        Owner released = TypeParam::Make();
        const GLuint kept = released.Release();
        EXPECT_FALSE(released);
        EXPECT_TRUE(TypeParam::Exists(kept));
        Owner adopted(kept);
        EXPECT_EQ(adopted.Name(), kept);
    }
    second.Reset();
    EXPECT_FALSE(second);
    EXPECT_FALSE(TypeParam::Exists(name));
}

} // namespace
