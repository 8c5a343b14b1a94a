/*
 * Holds the engine's class hierarchy as compile-time data, with lists that split the classes
 * between the core and the optional modules. The lists carry bare class IDs, and
 * FindEngineClassRow turns an ID into a table index, from which name, base and abstract flag can
 * be read. The 81 core entries, the 93 module entries and Object, which is in no list, make up the
 * 175 rows, and no ID is in two lists. A new class therefore touches the table, one list and the
 * asserted counts.
 */
#pragma once

// The engine's classes as data: every class ID, name, base class and abstract
// flag. The IDs are the ones stored in serialized files, so they are part of
// the file format.

struct EngineClassRow
{
    // Unique within the table, but with gaps: 7 and 10, for example, have no row. An ID is
    // therefore not an index; ID 8 sits in row 7.
    int classID;
    // Spelled as in the class's registration macro, which for DelayedCallManager also carries the
    // ID 98 and the base found here.
    const char* name;
    // The direct base only; following it from row to row gives the whole ancestry. Transform goes
    // 4, 2, 18, 0 and then -1, which has no row, so a walk has to stop there.
    int baseClassID;  // -1 for Object
    // Having subclasses does not make a class abstract: Component (2) and EditorExtension (18) are
    // bases of many rows and are marked false.
    bool isAbstract;
};

// Rows ascend by class ID, so a base can come after its subclasses: GameObject in row 1 names base
// 18, which is row 13. Code that needs the base first has to look it up.
inline constexpr EngineClassRow kEngineClassTable[] = {
    {0, "Object", -1, true},
    {1, "GameObject", 18, false},
    {2, "Component", 18, false},
    {3, "LevelGameManager", 9, true},
    {4, "Transform", 2, false},
    {5, "TimeManager", 6, false},
    {6, "GlobalGameManager", 9, true},
    {8, "Behaviour", 2, true},
    {9, "GameManager", 0, true},
    {11, "AudioManager", 6, false},
    {12, "ParticleAnimator", 2, false},
    {13, "InputManager", 6, false},
    {15, "EllipsoidParticleEmitter", 88, false},
    {18, "EditorExtension", 0, false},
    {19, "Physics2DSettings", 6, false},
    {20, "Camera", 8, false},
    {21, "Material", 130, false},
    {23, "MeshRenderer", 25, false},
    {25, "Renderer", 2, true},
    {26, "ParticleRenderer", 25, false},
    {27, "Texture", 130, true},
    {28, "Texture2D", 27, false},
    {29, "SceneSettings", 3, false},
    {30, "GraphicsSettings", 6, false},
    {33, "MeshFilter", 2, false},
    {41, "OcclusionPortal", 2, false},
    {43, "Mesh", 130, false},
    {45, "Skybox", 8, false},
    {47, "QualitySettings", 6, false},
    {48, "Shader", 49, false},
    {49, "TextAsset", 130, false},
    {50, "Rigidbody2D", 2, false},
    {53, "Collider2D", 8, true},
    {54, "Rigidbody", 2, false},
    {55, "PhysicsManager", 6, false},
    {56, "Collider", 2, true},
    {57, "Joint", 2, true},
    {58, "CircleCollider2D", 53, false},
    {59, "HingeJoint", 57, false},
    {60, "PolygonCollider2D", 53, false},
    {61, "BoxCollider2D", 53, false},
    {62, "PhysicsMaterial2D", 130, false},
    {64, "MeshCollider", 56, false},
    {65, "BoxCollider", 56, false},
    {68, "EdgeCollider2D", 53, false},
    {72, "ComputeShader", 130, false},
    {74, "AnimationClip", 207, false},
    {75, "ConstantForce", 8, false},
    {76, "WorldParticleCollider", 2, false},
    {78, "TagManager", 6, false},
    {81, "AudioListener", 180, false},
    {82, "AudioSource", 180, false},
    {83, "AudioClip", 271, false},
    {84, "RenderTexture", 27, false},
    {87, "MeshParticleEmitter", 88, false},
    {88, "ParticleEmitter", 2, true},
    {89, "Cubemap", 28, false},
    {90, "Avatar", 130, false},
    {91, "AnimatorController", 93, false},
    {92, "GUILayer", 8, false},
    {93, "RuntimeAnimatorController", 130, true},
    {94, "ScriptMapper", 6, false},
    {95, "Animator", 8, false},
    {96, "TrailRenderer", 25, false},
    {98, "DelayedCallManager", 6, false},
    {102, "TextMesh", 2, false},
    {104, "RenderSettings", 3, false},
    {108, "Light", 8, false},
    {109, "CGProgram", 49, false},
    {111, "Animation", 8, false},
    {114, "MonoBehaviour", 8, false},
    {115, "MonoScript", 49, false},
    {116, "MonoManager", 6, false},
    {117, "Texture3D", 27, false},
    {119, "Projector", 8, false},
    {120, "LineRenderer", 25, false},
    {121, "Flare", 130, false},
    {122, "Halo", 8, false},
    {123, "LensFlare", 8, false},
    {124, "FlareLayer", 8, false},
    {125, "HaloLayer", 8, false},
    {126, "NavMeshAreas", 6, false},
    {127, "HaloManager", 3, false},
    {128, "Font", 130, false},
    {129, "PlayerSettings", 6, false},
    {130, "NamedObject", 18, true},
    {131, "GUITexture", 133, false},
    {132, "GUIText", 133, false},
    {133, "GUIElement", 8, true},
    {134, "PhysicMaterial", 130, false},
    {135, "SphereCollider", 56, false},
    {136, "CapsuleCollider", 56, false},
    {137, "SkinnedMeshRenderer", 25, false},
    {138, "FixedJoint", 57, false},
    {141, "BuildSettings", 6, false},
    {142, "AssetBundle", 130, false},
    {143, "CharacterController", 56, false},
    {144, "CharacterJoint", 57, false},
    {145, "SpringJoint", 57, false},
    {146, "WheelCollider", 56, false},
    {147, "ResourceManager", 6, false},
    {148, "NetworkView", 8, false},
    {149, "NetworkManager", 6, false},
    {150, "PreloadData", 130, false},
    {153, "ConfigurableJoint", 57, false},
    {154, "TerrainCollider", 56, false},
    {155, "MasterServerInterface", 6, false},
    {156, "TerrainData", 130, false},
    {157, "LightmapSettings", 3, false},
    {158, "WebCamTexture", 27, false},
    {164, "AudioReverbFilter", 181, false},
    {165, "AudioHighPassFilter", 181, false},
    {166, "AudioChorusFilter", 181, false},
    {167, "AudioReverbZone", 8, false},
    {168, "AudioEchoFilter", 181, false},
    {169, "AudioLowPassFilter", 181, false},
    {170, "AudioDistortionFilter", 181, false},
    {171, "SparseTexture", 27, false},
    {180, "AudioBehaviour", 8, true},
    {181, "AudioFilter", 8, true},
    {182, "WindZone", 8, false},
    {183, "Cloth", 8, false},
    {184, "SubstanceArchive", 130, false},
    {185, "ProceduralMaterial", 21, false},
    {186, "ProceduralTexture", 27, false},
    {191, "OffMeshLink", 8, false},
    {192, "OcclusionArea", 2, false},
    {193, "Tree", 2, false},
    {194, "NavMeshObsolete", 130, false},
    {195, "NavMeshAgent", 8, false},
    {196, "NavMeshSettings", 3, false},
    {198, "ParticleSystem", 2, false},
    {199, "ParticleSystemRenderer", 25, false},
    {200, "ShaderVariantCollection", 130, false},
    {205, "LODGroup", 2, false},
    {207, "Motion", 130, true},
    {208, "NavMeshObstacle", 8, false},
    {212, "SpriteRenderer", 25, false},
    {213, "Sprite", 130, false},
    {215, "ReflectionProbe", 8, false},
    {218, "Terrain", 8, false},
    {220, "LightProbeGroup", 8, false},
    {221, "AnimatorOverrideController", 93, false},
    {222, "CanvasRenderer", 2, false},
    {223, "Canvas", 8, false},
    {224, "RectTransform", 4, false},
    {225, "CanvasGroup", 8, false},
    {226, "BillboardAsset", 130, false},
    {227, "BillboardRenderer", 25, false},
    {228, "SpeedTreeWindAsset", 130, false},
    {229, "AnchoredJoint2D", 230, true},
    {230, "Joint2D", 8, true},
    {231, "SpringJoint2D", 229, false},
    {232, "DistanceJoint2D", 229, false},
    {233, "HingeJoint2D", 229, false},
    {234, "SliderJoint2D", 229, false},
    {235, "WheelJoint2D", 229, false},
    {237, "BaseVideoTexture", 27, true},
    {238, "NavMeshData", 130, false},
    {240, "AudioMixer", 130, false},
    {246, "PhysicsUpdateBehaviour2D", 8, true},
    {247, "ConstantForce2D", 246, false},
    {248, "Effector2D", 8, true},
    {249, "AreaEffector2D", 248, false},
    {250, "PointEffector2D", 248, false},
    {251, "PlatformEffector2D", 248, false},
    {252, "SurfaceEffector2D", 248, false},
    {258, "LightProbes", 130, false},
    {271, "SampleClip", 130, false},
    {272, "AudioMixerSnapshot", 130, false},
    {273, "AudioMixerGroup", 130, false},
    {290, "AssetBundleManifest", 130, false},
    {300, "RuntimeInitializeOnLoadManager", 6, false},
    {301, "CloudWebServicesManager", 6, false},
    {302, "CloudServiceHandlerBehaviour", 8, false},
};

// Computed from the array, so that a loop over the table follows its length; an int, like the
// index that the lookup returns.
inline constexpr int kEngineClassCount = static_cast<int>(sizeof(kEngineClassTable) / sizeof(kEngineClassTable[0]));
// Stops the build when a row is added or lost without this number being changed as well. Only the
// count is compared, so unique IDs and correct bases are up to whoever edits the table.
static_assert(kEngineClassCount == 175, "the engine registers 175 classes");

// The core registrations in call order.
inline constexpr int kCoreClassRegistrationOrder[] = {
    1, 2, 3, 4, 224, 5, 6, 8, 9, 13, 18, 20,
    21, 43, 23, 33, 25, 27, 28, 41, 45, 47, 48, 49,
    72, 78, 84, 89, 92, 94, 96, 98, 108, 109, 200, 147,
    117, 119, 120, 121, 122, 123, 124, 125, 127, 150, 157, 104,
    130, 131, 133, 137, 141, 142, 290, 300, 301, 302, 192, 30,
    129, 184, 185, 186, 205, 220, 182, 215, 228, 226, 227, 115,
    116, 114, 148, 149, 155, 212, 213, 171, 258,
};
// The list does not put bases first: 1 and 2 stand before their base 18, and 21 before 130. Code
// that walks it cannot count on having met a class's base already.
static_assert(sizeof(kCoreClassRegistrationOrder) / sizeof(int) == 81, "81 core classes");

// The classes of each optional engine module.
inline constexpr int kModuleClassesUI[] = {222, 223, 225};
// The animation module's in its registration order (the legacy component
// first, the bases after the classes that need them register them).
inline constexpr int kModuleClassesAnimation[] = {111, 74, 93, 91, 95, 90, 207, 221};
// Both bases, Component (2) and Renderer (25), are core classes.
inline constexpr int kModuleClassesParticleSystem[] = {198, 199};
// Ascending by ID and not base first: 15 and 87 derive from 88, the last entry.
inline constexpr int kModuleClassesLegacyParticles[] = {12, 15, 26, 76, 87, 88};
// The terrain's collider is not here but in the terrain physics list.
inline constexpr int kModuleClassesTerrain[] = {156, 193, 218};
// The navigation module's in its registration order.
inline constexpr int kModuleClassesNavigation[] = {126, 238, 194, 195, 196, 191, 208};
// The one module list that depends on another module's: TerrainCollider derives from Collider
// (56), which the physics list holds. The classes of the other modules find their bases in their
// own list or in the core.
inline constexpr int kModuleClassesTerrainPhysics[] = {154};
// Ascending by ID, and here that also puts bases first: 56 precedes its colliders, such as 64, and
// 57 its joints, such as 59.
inline constexpr int kModuleClassesPhysics[] = {54, 55, 56, 57, 59, 64, 65, 75, 134, 135, 136, 138, 143, 144, 145, 146, 153, 183};
// Not sorted by ID, because bases come first: 53 before 58, 230 before 229, and 229 before 231 to
// 235.
inline constexpr int kModuleClassesPhysics2D[] = {19, 50, 62, 53, 58, 60, 61, 68, 230, 229, 231, 232, 233, 234, 235, 246, 247, 248, 249, 250, 251, 252};
// Ascending by ID, so subclasses can precede their bases: 81 derives from 180 and 83 from 271. Two
// texture classes, 158 and 237, belong to this module too; their base 27 is a core class.
inline constexpr int kModuleClassesAudio[] = {11, 81, 82, 83, 158, 164, 165, 166, 167, 168, 169, 170, 180, 181, 237, 240, 271, 272, 273};
// GUIText (132) is here, while its base GUIElement (133) and its sibling GUITexture (131) are core
// classes.
inline constexpr int kModuleClassesTextRendering[] = {102, 128, 132};
// OcclusionPortal (41) and OcclusionArea (192) are core classes, so only SceneSettings is left for
// this module.
inline constexpr int kModuleClassesOcclusionCulling[] = {29};

// The row of a class ID, -1 when none.
constexpr int FindEngineClassRow(int classID)
{
    // A linear scan needs no sorted rows and, being constexpr, can also run at compile time. ID 18
    // gives row 13.
    for (int i = 0; i < kEngineClassCount; ++i)
        if (kEngineClassTable[i].classID == classID)
            return i;
    // Reached for IDs in the gaps, such as 17, and for the -1 that Object has as its base. Row 0
    // is a valid result, so callers have to test for a negative value and not for zero.
    return -1;
}
