// BLAKE3 against the published test-vector pattern (input byte i is i mod 251,
// 131 bytes of extended output) and against b3sum on inputs that cross the
// chunk (1,024 bytes) and tree boundaries, fed in 64 KiB pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "history/src/blake3.h"
#include "testsupport/temp_home.h"

namespace blake3_test {

namespace {

using quorvex_history::blake3::Hasher;
using quorvex_history::blake3::to_hex;

// Builds the input that both tables were derived from. The period 251 is prime, so the bytes don't
// line up with 64-byte blocks or 1,024-byte chunks: byte 1024 is 1024 - 4 * 251 = 20 while byte 0
// is 0, so swapped or repeated chunks change the hash. For n = 0 the vector is empty and its
// data() may be null.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

// One expected result for pattern(len). The text has 262 lowercase hex digits, two per output
// byte. The first 64 digits are the ordinary 32-byte hash, which the tests cut out with
// std::string(v.xof_hex, 64), so one row serves both output lengths.
struct Vector {
  size_t len;
  const char* xof_hex;  // 131 bytes of output
};

// Derived with `b3sum --length 131` on files of the pattern above.
const Vector kVectors[] = {
    {0,
     "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262e00f03e7b69af26b7faaf09fcd333050338ddfe085b8cc869ca98b206c08243a26f5487789e8f660afe6c99ef9e0c52b92e7393024a80459cf91f476f9ffdbda7001c22e159b402631f277ca96f2defdf1078282314e763699a31c5363165421cce14d"},
    {1,
     "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213c3a6cb8bf623e20cdb535f8d1a5ffb86342d9c0b64aca3bce1d31f60adfa137b358ad4d79f97b47c3d5e79f179df87a3b9776ef8325f8329886ba42f07fb138bb502f4081cbcec3195c5871e6c23e2cc97d3c69a613eba131e5f1351f3f1da786545e5"},
    {2,
     "7b7015bb92cf0b318037702a6cdd81dee41224f734684c2c122cd6359cb1ee63d8386b22e2ddc05836b7c1bb693d92af006deb5ffbc4c70fb44d0195d0c6f252faac61659ef86523aa16517f87cb5f1340e723756ab65efb2f91964e14391de2a432263a6faf1d146937b35a33621c12d00be8223a7f1919cec0acd12097ff3ab00ab1"},
    {3,
     "e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f5b49b82f805a538c68915c1ae8035c900fd1d4b13902920fd05e1450822f36de9454b7e9996de4900c8e723512883f93f4345f8a58bfe64ee38d3ad71ab027765d25cdd0e448328a8e7a683b9a6af8b0af94fa09010d9186890b096a08471e4230a134"},
    {4,
     "f30f5ab28fe047904037f77b6da4fea1e27241c5d132638d8bedce9d40494f328f603ba4564453e06cdcee6cbe728a4519bbe6f0d41e8a14b5b225174a566dbfa61b56afb1e452dc08c804f8c3143c9e2cc4a31bb738bf8c1917b55830c6e65797211701dc0b98daa1faeaa6ee9e56ab606ce03a1a881e8f14e87a4acf4646272cfd12"},
    {5,
     "b40b44dfd97e7a84a996a91af8b85188c66c126940ba7aad2e7ae6b385402aa2ebcfdac6c5d32c31209e1f81a454751280db64942ce395104e1e4eaca62607de1c2ca748251754ea5bbe8c20150e7f47efd57012c63b3c6a6632dc1c7cd15f3e1c999904037d60fac2eb9397f2adbe458d7f264e64f1e73aa927b30988e2aed2f03620"},
    {6,
     "06c4e8ffb6872fad96f9aaca5eee1553eb62aed0ad7198cef42e87f6a616c844611a30c4e4f37fe2fe23c0883cde5cf7059d88b657c7ed2087e3d210925ede716435d6d5d82597a1e52b9553919e804f5656278bd739880692c94bff2824d8e0b48cac1d24682699e4883389dc4f2faa2eb3b4db6e39debd5061ff3609916f3e07529a"},
    {7,
     "3f8770f387faad08faa9d8414e9f449ac68e6ff0417f673f602a646a891419fe66036ef6e6d1a8f54baa9fed1fc11c77cfb9cff65bae915045027046ebe0c01bf5a941f3bb0f73791d3fc0b84370f9f30af0cd5b0fc334dd61f70feb60dad785f070fef1f343ed933b49a5ca0d16a503f599a365a4296739248b28d1a20b0e2cc8975c"},
    {8,
     "2351207d04fc16ade43ccab08600939c7c1fa70a5c0aaca76063d04c3228eaeb725d6d46ceed8f785ab9f2f9b06acfe398c6699c6129da084cb531177445a682894f9685eaf836999221d17c9a64a3a057000524cd2823986db378b074290a1a9b93a22e135ed2c14c7e20c6d045cd00b903400374126676ea78874d79f2dd7883cf5c"},
    {63,
     "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b1197012b1e7d9af4d7cb7bdd1f3bb49a90a9b5dec3ea2bbc6eaebce77f4e470cbf4687093b5352f04e4a4570fba233164e6acc36900e35d185886a827f7ea9bdc1e5c3ce88b095a200e62c10c043b3e9bc6cb9b6ac4dfa51794b02ace9f98779040755"},
    {64,
     "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98fc9cc56cb831ffe33ea8e7e1d1df09b26efd2767670066aa82d023b1dfe8ab1b2b7fbb5b97592d46ffe3e05a6a9b592e2949c74160e4674301bc3f97e04903f8c6cf95b863174c33228924cdef7ae47559b10b294acd660666c4538833582b43f82d74"},
    {65,
     "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee0e16e0a4749d6811dd1d6d1265c29729b1b75a9ac346cf93f0e1d7296dfcfd4313b3a227faaaaf7757cc95b4e87a49be3b8a270a12020233509b1c3632b3485eef309d0abc4a4a696c9decc6e90454b53b000f456a3f10079072baaf7a981653221f2c"},
    {127,
     "d81293fda863f008c09e92fc382a81f5a0b4a1251cba1634016a0f86a6bd640de3137d477156d1fde56b0cf36f8ef18b44b2d79897bece12227539ac9ae0a5119da47644d934d26e74dc316145dcb8bb69ac3f2e05c242dd6ee06484fcb0e956dc44355b452c5e2bbb5e2b66e99f5dd443d0cbcaaafd4beebaed24ae2f8bb672bcef78"},
    {128,
     "f17e570564b26578c33bb7f44643f539624b05df1a76c81f30acd548c44b45efa69faba091427f9c5c4caa873aa07828651f19c55bad85c47d1368b11c6fd99e47ecba5820a0325984d74fe3e4058494ca12e3f1d3293d0010a9722f7dee64f71246f75e9361f44cc8e214a100650db1313ff76a9f93ec6e84edb7add1cb4a95019b0c"},
    {129,
     "683aaae9f3c5ba37eaaf072aed0f9e30bac0865137bae68b1fde4ca2aebdcb12f96ffa7b36dd78ba321be7e842d364a62a42e3746681c8bace18a4a8a79649285c7127bf8febf125be9de39586d251f0d41da20980b70d35e3dac0eee59e468a894fa7e6a07129aaad09855f6ad4801512a116ba2b7841e6cfc99ad77594a8f2d181a7"},
    {1023,
     "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11a182d27a591b05592b15607500e1e8dd56bc6c7fc063715b7a1d737df5bad3339c56778957d870eb9717b57ea3d9fb68d1b55127bba6a906a4a24bbd5acb2d123a37b28f9e9a81bbaae360d58f85e5fc9d75f7c370a0cc09b6522d9c8d822f2f28f485"},
    {1024,
     "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af71cf8107265ecdaf8505b95d8fcec83a98a6a96ea5109d2c179c47a387ffbb404756f6eeae7883b446b70ebb144527c2075ab8ab204c0086bb22b7c93d465efc57f8d917f0b385c6df265e77003b85102967486ed57db5c5ca170ba441427ed9afa684e"},
    {1025,
     "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444f4c4a22b4b399155358a994e52bf255de60035742ec71bd08ac275a1b51cc6bfe332b0ef84b409108cda080e6269ed4b3e2c3f7d722aa4cdc98d16deb554e5627be8f955c98e1d5f9565a9194cad0c4285f93700062d9595adb992ae68ff12800ab67a"},
    {2048,
     "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a9a60bf80001410ec9eea6698cd537939fad4749edd484cb541aced55cd9bf54764d063f23f6f1e32e12958ba5cfeb1bf618ad094266d4fc3c968c2088f677454c288c67ba0dba337b9d91c7e1ba586dc9a5bc2d5e90c14f53a8863ac75655461cea8f9"},
    {2049,
     "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b687952256303096de31d71d74103403822a2e0bc1eb193e7aecc9643a76b7bbc0c9f9c52e8783aae98764ca468962b5c2ec92f0c74eb5448d519713e09413719431c802f948dd5d90425a4ecdadece9eb178d80f26efccae630734dff63340285adec2aed3b51073ad3"},
    {3072,
     "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd29a3f6b0b978d6608335c09dc94ccf682f9951cdfc501bfe47b9c9189a6fc7b404d120258506341a6d802857322fbd20d3e5dae05b95c88793fa83db1cb08e7d8008d1599b6209d78336e24839724c191b2a52a80448306e0daa84a3fdb566661a37e11"},
    {3073,
     "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd39a27ae3b79d68d89da9bf25bc27139ae65a324918a5f9b7828181e52cf373c84f35b639b7fccbb985b6f2fa56aea0c18f531203497b8bbd3a07ceb5926f1cab74d14bd66486d9a91eba99059a98bd1cd25876b2af5a76c3e9eed554ed72ea952b603bf"},
    {4096,
     "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e9690289e9409ddb1b99768eafe1623da896faf7e1114bebeadc1be30829b6f8af707d85c298f4f0ff4d9438aef948335612ae921e76d411c3a9111df62d27eaf871959ae0062b5492a0feb98ef3ed4af277f5395172dbe5c311918ea0074ce0036454f620"},
    {4097,
     "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb99505f91b0b5600a11251652eacfa9497b31cd3c409ce2e45cfe6c0a016967316c426bd26f619eab5d70af9a418b845c608840390f361630bd497b1ab44019316357c61dbe091ce72fc16dc340ac3d6e009e050b3adac4b5b2c92e722cffdc46501531956"},
    {5120,
     "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833acc61c8fdc114a2010ce8038c853e121e1544985133fccdd0a2d507e8e615e611e9a0ba4f47915f49e53d721816a9198e8b30f12d20ec3689989175f1bf7a300eee0d9321fad8da232ece6efb8e9fd81b42ad161f6b9550a069e66b11b40487a5f5059"},
    {5121,
     "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff96adaab0613a6146cdaabe498c3a94e529d3fc1da2bd08edf54ed64d40dcd6777647eac51d8277d70219a9694334a68bc8f0f23e20b0ff70ada6f844542dfa32cd4204ca1846ef76d811cdb296f65e260227f477aa7aa008bac878f72257484f2b6c95"},
    {6144,
     "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca2054d742022da6fdda444ebc384b04a54c3ac5839b49da7d39f6d8a9db03deab32aade156c1c0311e9b3435cde0ddba0dce7b26a376cad121294b689193508dd63151603c6ddb866ad16c2ee41585d1633a2cea093bea714f4c5d6b903522045b20395c83"},
    {6145,
     "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f18a2cfdd73c6e39dd75ce7c1c6e3ef238fd54465f053b25d21044ccb2093beb015015532b108313b5829c3621ce324b8e14229091b7c93f32db2e4e63126a377d2a63a3597997d4f1cba59309cb4af240ba70cebff9a23d5e3ff0cdae2cfd54e070022"},
    {7168,
     "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a5707c321c83361793b9af62a40f43b523df1c8633cecb4cd14d00bdc79c78fca5165b863893f6d38b02ff7236c5a9a8ad2dba87d24c547cab046c29fc5bc1ed142e1de4763613bb162a5a538e6ef05ed05199d751f9eb58d332791b8d73fb74e4fce95"},
    {7169,
     "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e781798a8b20534be1ca9eb2ae2df3fae2ea60e48c6fb0b850b1385b5de0fe460dbe9d9f9b0d8db4435da75c601156df9d047f4ede008732eb17adc05d96180f8a73548522840779e6062d643b79478a6e8dbce68927f36ebf676ffa7d72d5f68f050b119c8"},
    {8192,
     "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a635fe51a27db045a567c1ad51be5aa34c01c6651c4d9b5b5ac5d0fd58cf18dd61a47778566b797a8c67df7b1d60b97b19288d2d877bb2df417ace009dcb0241ca1257d62712b6a4043b4ff33f690d849da91ea3bf711ed583cb7b7a7da2839ba71309bbf"},
    {8193,
     "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3bb2282aa69be089359ea1154b9a9286c4a56af4de975a9aa4a5c497654914d279bea60bb6d2cf7225a2fa0ff5ef56bbe4b149f3ed15860f78b4e2ad04e158e375c1e0c0b551cd7dfc82f1b155c11b6b3ed51ec9edb30d133653bb5709d1dbd55f4e1ff6"},
    {16384,
     "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde49d764c270176e53e97bdffa58d549073f2c660be0e81293767ed4e4929f9ad34bbb39a529334c57c4a381ffd2a6d4bfdbf1482651b172aa883cc13408fa67758a3e47503f93f87720a3177325f7823251b85275f64636a8f1d599c2e49722f42e93893"},
    {31744,
     "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47860cc51f2b0c28a7b77304bd55fe73af663c02d3f52ea053ba43431ca5bab7bfea2f5e9d7121770d88f70ae9649ea713087d1914f7f312147e247f87eb2d4ffef0ac978bf7b6579d57d533355aa20b8b77b13fd09748728a5cc327a8ec470f4013226f"},
    {102400,
     "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085e01c59dab908c04c3342b816941a26d69c2605ebee5ec5291cc55e15b76146e6745f0601156c3596cb75065a9c57f35585a52e1ac70f69131c23d611ce11ee4ab1ec2c009012d236648e77be9295dd0426f29b764d65de58eb7d01dd42248204f45f8e"},
};

// One expected result for a long input; unlike Vector it holds only the 64 digits of the 32-byte
// hash. The lengths sit one byte below, at and above 64 KiB and 1 MiB. Two others end unevenly:
// 2,098,176 is 2 MiB plus one whole chunk, and 5,242,883 is 5 MiB plus 3 bytes.
struct Big {
  size_t len;
  const char* hex;
};

// Derived with `b3sum` on files of the same pattern.
const Big kBig[] = {
    {65535, "de7d0f4c044c56f56e0c5f7ab247be9491c4520e8688f0f0d25406f46fdfbd03"},
    {65536, "68d647e619a930e7b1082f74f334b0c65a315725569bdc123f0ee11881717bfe"},
    {65537, "7c99f9840a73dfcb6e5bfe4ff6d1558acab7e015640790c26411818bdbe17eca"},
    {131072, "306baba93b1a393cbd35172837c98b0f59a41f64e1b2682ae102d8b2534b9e1c"},
    {1048575, "f32b849d19684c18c138cf13e29dbadc776f4bc2a56b477680ef546b39ac3f71"},
    {1048576, "74cb441fd087764ca9c3694da742ebe30cbeb3060a17009ca81825c7a8d10343"},
    {1048577, "2f053cd7472cf0cd2f9adaf45c1180255b91b9a865404a63671a0ee5f792ed33"},
    {2098176, "9fa22e1f0f1cdf5b8523d388b65eaa0d18b071c539b91af24ed36518539e58aa"},
    {5242883, "d7b0c8bf65e5c4d83045f23509a2af505c29af408a404c3f363f75a7a49a5040"},
};

// Hands each input over in a single update call, so the hasher must split it into blocks and
// chunks itself. At length 0 this is an update of zero bytes, possibly with a null pointer, which
// must leave the state as it was.
TEST(Blake3, PublishedVectorsWholeInputAndExtendedOutput) {
  for (const auto& v : kVectors) {
    // Adds the length to a failure message; the assertions are shared by all rows and would not
    // otherwise name the failing one.
    SCOPED_TRACE(v.len);
    const auto in = pattern(v.len);
    Hasher h;
    h.update(in.data(), in.size());
    // BLAKE3 yields its output in 64-byte blocks, so 131 bytes are two full blocks and 3 bytes of
    // a third. This checks both the step from one output block to the next and a cut-off last
    // block.
    std::vector<uint8_t> out(131);
    // The same hasher is asked again for its short hash below, so finalize must not change the
    // state it reads.
    h.finalize(out.data(), out.size());
    // The comparison is exact and the table is in lowercase, so to_hex must print lowercase
    // digits.
    EXPECT_EQ(to_hex(out.data(), out.size()), v.xof_hex);
    // The default 32-byte hash is the prefix of the extended output.
    EXPECT_EQ(h.finalize_hex(), std::string(v.xof_hex, 64));
  }
}

// Checks that buffering between update calls doesn't affect the result: the expected hash is the
// one for the whole input, however it was cut.
TEST(Blake3, AnySplitOfTheInputGivesTheSameHash) {
  // Byte by byte, and in pieces of awkward sizes around block and chunk lengths.
  for (const auto& v : kVectors) {
    // Leaves out the lengths 16384, 31744 and 102400. The longest one left, 8193, is eight chunks
    // and one byte, and already takes 8,193 update calls when fed byte by byte.
    if (v.len > 9000) continue;
    SCOPED_TRACE(v.len);
    const auto in = pattern(v.len);
    // Pieces of 64 and 1024 end exactly on a block or chunk edge, where the hasher can't yet know
    // whether more input follows. The neighbouring sizes drift across those edges: length 1025 in
    // pieces of 1023 arrives as 1023 and 2 bytes, and the second piece both fills the first chunk
    // and starts the next.
    for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1023), size_t(1024), size_t(1025)}) {
      // Each piece size needs a fresh hasher, as input from the previous round would otherwise be
      // part of the hash.
      Hasher h;
      // The last piece is trimmed to what remains: length 65 in pieces of 64 gives 64 and then 1.
      // At length 0 the body doesn't run, so this also covers a hasher that never received an
      // update.
      for (size_t off = 0; off < in.size(); off += piece)
        h.update(in.data() + off, std::min(piece, in.size() - off));
      // The trace above names only the length, so the piece size is added here.
      EXPECT_EQ(h.finalize_hex(), std::string(v.xof_hex, 64)) << "piece " << piece;
    }
  }
}

// Each full piece holds 64 chunks, so one update call can complete whole subtrees, and longer
// inputs must join the subtrees of several calls.
TEST(Blake3, LargeInputsFedIn64KiBPieces) {
  for (const auto& b : kBig) {
    SCOPED_TRACE(b.len);
    const auto in = pattern(b.len);
    Hasher h;
    // Length 65,537 arrives as 65,536 bytes and 1 byte; length 2,098,176 takes 32 full pieces and
    // a last one of 1,024 bytes. std::min needs its type spelled out because the literal is an int
    // and the remainder a size_t.
    for (size_t off = 0; off < in.size(); off += 65536) h.update(in.data() + off, std::min<size_t>(65536, in.size() - off));
    EXPECT_EQ(h.finalize_hex(), b.hex);
  }
}

// Looks up the 32-byte hash of the pattern of exactly len bytes. A length that has no row in
// kVectors gives an empty string, so callers should pass a listed length.
std::string hash_of_len(size_t len) {
  for (const auto& v : kVectors)
    if (v.len == len) return std::string(v.xof_hex, 64);
  return {};
}

// Takes a hash in the middle of the input and then goes on. The final result must match that of an
// uninterrupted run, which fails if finalizing closes the open chunk or merges the tree in place.
TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  const auto in = pattern(3073);
  Hasher h;
  // 2,000 bytes are one full chunk and 976 bytes of the second, which is 15 full blocks and 16
  // bytes. The early hash is thus taken with both a chunk and a block partly filled.
  h.update(in.data(), 2000);
  (void)h.finalize_hex();
  // The remaining 1,073 bytes complete the second chunk with 48, fill the third with 1,024 and
  // leave 1 byte for a fourth.
  h.update(in.data() + 2000, in.size() - 2000);
  EXPECT_EQ(h.finalize_hex(), hash_of_len(3073));
}

// Cross-checks a file with content of another pattern against the installed
// b3sum, when there is one.
TEST(Blake3, MatchesB3sumOnAnotherPattern) {
  // The shell returns a nonzero status when it can't find the command. GTEST_SKIP then leaves the
  // test at once and marks it as skipped, so a machine without the tool doesn't report a failure.
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";
  quorvex::testing::TempDir dir;
  // The sizes are 17 chunks plus 5 bytes, exactly one 64 KiB piece, and 48 such pieces plus one
  // byte.
  for (size_t n : {size_t(1024 * 17 + 5), size_t(1024 * 64), size_t(1024 * 1024 * 3 + 1)}) {
    SCOPED_TRACE(n);
    std::string data(n, '\0');
    // The seed is set again for each size, so every run hashes the same bytes and a failure can be
    // repeated.
    uint32_t x = 12345;
    for (auto& c : data) {
      // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. From 12345 the
      // first new x is 3,554,416,254, and its top byte is 211.
      x = x * 1103515245u + 12345u;
      // Takes the top byte because the low bits of such a generator repeat quickly: the lowest
      // byte has a period of at most 256, which would line up with blocks and chunks.
      c = static_cast<char>(x >> 24);
    }
    const auto path = dir.path() / "in.bin";
    quorvex::testing::write_file(path, data);
    // With --no-names the output line starts with the digest and has no file name after it. The
    // quotes keep a path with spaces as one argument.
    const std::string cmd = "b3sum --no-names '" + path.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Has room for the 64 digits, the newline and the terminating null that fgets adds.
    char buf[128] = {};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    // Waits for the child process to end and closes the pipe before the next round rewrites the
    // file.
    pclose(p);
    Hasher h;
    for (size_t off = 0; off < data.size(); off += 65536)
      h.update(data.data() + off, std::min<size_t>(65536, data.size() - off));
    // Takes only the 64 digits from the buffer, since fgets keeps the newline.
    EXPECT_EQ(h.finalize_hex(), std::string(buf, 64));
  }
}

}  // namespace

}  // namespace blake3_test
