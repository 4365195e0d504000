/*
 * Checks a keyed collection that is read by a position starting at 1 or by a key whose letter case
 * does not matter. Each test but the last starts from the same three entries, stored under their
 * own text, so a lookup by position and one by key can be compared with the same string.
 */
#include "ColeccionClaves.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

ColeccionClaves conTres()
{
    ColeccionClaves c;
    for (const char *n :
         {"Latin1_General_CI_AS", "Modern_Spanish_CS_AS", "SQL_Latin1_General_CP1_CI_AS"})
        c.Add(QString::fromLatin1(n), QString::fromLatin1(n));
    return c;
}

TEST(ColeccionClaves, GuardaElOrdenDeInsercionDesdeLaPosicionUno)
{
    const ColeccionClaves c = conTres();
    ASSERT_EQ(c.Count(), 3);
    EXPECT_EQ(c.Item(1), "Latin1_General_CI_AS");
    EXPECT_EQ(c.Item(2), "Modern_Spanish_CS_AS");
    EXPECT_EQ(c.Item(3), "SQL_Latin1_General_CP1_CI_AS");
}

TEST(ColeccionClaves, LaClaveIgnoraMayusculas)
{
    const ColeccionClaves c = conTres();
    EXPECT_EQ(c.Item("modern_spanish_cs_as"), "Modern_Spanish_CS_AS");
    EXPECT_TRUE(c.contiene("LATIN1_GENERAL_CI_AS"));
}

TEST(ColeccionClaves, ClaveRepetidaEnOtraCajaSeRechaza)
{
    ColeccionClaves c = conTres();
    // The key differs from the first one in letter case alone. The count afterwards shows that a
    // rejected Add leaves the three entries as they were.
    EXPECT_THROW(c.Add("otro", "latin1_general_ci_as"), std::invalid_argument);
    EXPECT_EQ(c.Count(), 3);
}

TEST(ColeccionClaves, PosicionOClaveInexistenteLanza)
{
    const ColeccionClaves c = conTres();
    // Positions 0 and 4 are the nearest ones outside the valid range 1 to 3.
    EXPECT_THROW(c.Item(qsizetype(0)), std::out_of_range);
    EXPECT_THROW(c.Item(qsizetype(4)), std::out_of_range);
    EXPECT_THROW(c.Item(QStringLiteral("Japanese_CI_AS")), std::out_of_range);
}

TEST(ColeccionClaves, QuitarReordenaYLasClavesSiguenEncontrandose)
{
    ColeccionClaves c = conTres();
    // Removing position 1 moves the others down: 2 becomes 1 and 3 becomes 2. A key lookup must
    // follow that move and not return the entry at the old position.
    c.Remove(1);
    ASSERT_EQ(c.Count(), 2);
    EXPECT_EQ(c.Item(1), "Modern_Spanish_CS_AS");
    EXPECT_EQ(c.Item("sql_latin1_general_cp1_ci_as"), "SQL_Latin1_General_CP1_CI_AS");
    EXPECT_FALSE(c.contiene("Latin1_General_CI_AS"));
    // The removed key is free again.
    c.Add("Latin1_General_CI_AS", "Latin1_General_CI_AS");
    // Two entries were left, so the one added again lands at the end, in position 3, and not in
    // its former position 1.
    EXPECT_EQ(c.Item(3), "Latin1_General_CI_AS");
}

TEST(ColeccionClaves, VaciarDejaLaColeccionComoNueva)
{
    ColeccionClaves c = conTres();
    c.vaciar();
    EXPECT_EQ(c.Count(), 0);
    EXPECT_FALSE(c.contiene("Latin1_General_CI_AS"));
    c.Add("a", "a");
    EXPECT_EQ(c.Item(1), "a");
}

TEST(ColeccionClaves, MasDe32767ElementosSeAlcanzanTodos)
{
    ColeccionClaves c;
    for (int i = 0; i < 40000; ++i)
        c.Add(QString::number(i), QStringLiteral("k%1").arg(i));
    // The loop counts from 0 and positions from 1, so the value 39999 sits at position 40000, past
    // the 32767 that a signed 16-bit index can reach.
    ASSERT_EQ(c.Count(), 40000);
    EXPECT_EQ(c.Item(qsizetype(40000)), "39999");
    EXPECT_EQ(c.Item(QStringLiteral("K39999")), "39999");
}

} // namespace
