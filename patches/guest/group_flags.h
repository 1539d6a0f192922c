/* The flags words of the matrix groups the patch set opens, one row each:
   PATCH_GROUP_FLAGS(name, word). A word's bits are the renderer's group settings (the MatrixGroup
   row of lumarc/extended_commands.inc): push, projection, decompose, then two bits of mode for each
   component (0 held, 1 interpolated, 2 the renderer's choice from the motion), the order mode and
   the edit bit. Consumers define the row macro and include this file; it undefines it. */

/* Push, decompose, position, rotation, scale, skew and perspective interpolated, tiles too, edit. */
PATCH_GROUP_FLAGS(GROUP_OBJECT, 0x88AADu)
/* As an object, the rotation held: the frame after the object's facing flipped. */
PATCH_GROUP_FLAGS(GROUP_FLIPPED, 0x88A8Du)
/* As an object, ordered: the backdrop. */
PATCH_GROUP_FLAGS(GROUP_BACKDROP, 0xA8AADu)
/* As the backdrop, the vertices interpolated: ground planes. */
PATCH_GROUP_FLAGS(GROUP_GROUND, 0xAAAADu)
/* Position, rotation and scale left to the renderer: a trail drawn from a position history. */
PATCH_GROUP_FLAGS(GROUP_TRAIL, 0x88B55u)
/* As a trail, ordered: repeated copies under one id. */
PATCH_GROUP_FLAGS(GROUP_COPIES, 0xA8B55u)
/* As the copies, the vertices interpolated: ground pieces under one id. */
PATCH_GROUP_FLAGS(GROUP_GROUND_PIECES, 0xAAB55u)
/* Matrices blended whole, vertices interpolated: shadows and vertex-blended skeletons. */
PATCH_GROUP_FLAGS(GROUP_VERTEX_BLENDED, 0xA829u)
/* Nothing blended but the tiles: sprites from stored matrices, markers. */
PATCH_GROUP_FLAGS(GROUP_HELD, 0x88005u)
/* Nothing blended at all: a star that wrapped around the screen. */
PATCH_GROUP_FLAGS(GROUP_WRAPPED, 0x80005u)
/* Any model-view group in a frame whose camera cut. */
PATCH_GROUP_FLAGS(GROUP_CAMERA_CUT, 0x8005u)
/* The projection re-tagged in place while the camera continues, and on a cut. */
PATCH_GROUP_FLAGS(GROUP_PROJECTION, 0xA82Au)
PATCH_GROUP_FLAGS(GROUP_PROJECTION_CUT, 0x8002u)
/* The projections of the split-screen views, their aspect left to the renderer. */
PATCH_GROUP_FLAGS(GROUP_SPLIT_PROJECTION, 0x20A82Au)

#undef PATCH_GROUP_FLAGS
