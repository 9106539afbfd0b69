<?xml version="1.0" encoding="UTF-8"?>
<!--
  Tovax model text to the kernel's tables.

  First cascade: every kernel block of the text (a block in the first space of its parent,
  except the structure blocks sTerminal, dTerminal, Compound, wirePositioner and label)
  becomes a table row numbered by its position among all blocks of the text, with its
  parameters and one wire per connected input. A wire is traced back through terminals,
  compounds and wire positioners to the kernel block that really drives it.

  Second cascade: the rows are renumbered 1, 2, 3 ... in table order, the parameters get
  their block and position, and the wires are gathered into one table with the new numbers.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common"
    exclude-result-prefixes="exsl">

  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <!-- An output under each input identifier it feeds. -->
  <xsl:key name="feeder" match="output" use="wire/@idref"/>
  <!-- In the position list below: a block's position among all blocks of the text. -->
  <xsl:key name="position" match="position" use="@of"/>
  <!-- In the first cascade's tables: a row by the document position of its block. -->
  <xsl:key name="row" match="tabl_Blocks/block" use="@id"/>

  <!-- Positions are looked up, not counted, so that large models stay linear. -->
  <!-- How many outputs the text has: the longest chain a trace can take without a loop. -->
  <xsl:variable name="outputCount" select="count(//output)"/>
  <xsl:variable name="positions">
    <xsl:for-each select="//block"><position of="{generate-id()}" n="{position()}"/></xsl:for-each>
  </xsl:variable>

  <xsl:template match="/">
    <xsl:apply-templates select="*/block[1]" mode="model"/>
  </xsl:template>

  <xsl:template match="block" mode="model">
    <xsl:variable name="documentTables">
      <Snd_var>
        <xsl:copy-of select="simproperties"/>
        <tabl_Blocks>
          <xsl:apply-templates mode="row"
              select="//space[not(preceding-sibling::space)]/block[not(@name = 'sTerminal' or @name = 'dTerminal'
                      or @name = 'Compound' or @name = 'wirePositioner' or @name = 'label')]"/>
        </tabl_Blocks>
      </Snd_var>
    </xsl:variable>
    <xsl:comment>afto-converted file from Tovax-file by Tovax2Numcore.Gate</xsl:comment>
    <xsl:apply-templates select="exsl:node-set($documentTables)/Snd_var" mode="renumber"/>
  </xsl:template>

  <!-- ===== First cascade ===== -->

  <xsl:template match="block" mode="row">
    <xsl:variable name="target" select="."/>
    <block>
      <xsl:attribute name="ncID"><xsl:call-template name="Name2Code"/></xsl:attribute>
      <xsl:attribute name="id"><xsl:call-template name="DocumentPosition"/></xsl:attribute>
      <xsl:attribute name="nO"><xsl:value-of select="count(output)"/></xsl:attribute>
      <xsl:attribute name="nI"><xsl:value-of select="count(input)"/></xsl:attribute>
      <xsl:attribute name="nP"><xsl:value-of select="count(param)"/></xsl:attribute>
      <xsl:attribute name="name"><xsl:value-of select="@name"/></xsl:attribute>
      <!-- The row's place in the table: its id after renumbering. -->
      <xsl:attribute name="row"><xsl:value-of select="position()"/></xsl:attribute>
      <xsl:copy-of select="param"/>
      <xsl:for-each select="input">
        <xsl:call-template name="Follow">
          <xsl:with-param name="inputId" select="@id"/>
          <xsl:with-param name="space" select="$target/.."/>
          <xsl:with-param name="ixI" select="position()"/>
          <xsl:with-param name="target" select="$target"/>
          <xsl:with-param name="steps" select="0"/>
        </xsl:call-template>
      </xsl:for-each>
    </block>
  </xsl:template>

  <!-- Position of the context block among all blocks of the text, counting from 1. -->
  <xsl:template name="DocumentPosition">
    <xsl:param name="of" select="."/>
    <xsl:variable name="key" select="generate-id($of)"/>
    <xsl:for-each select="exsl:node-set($positions)">
      <xsl:value-of select="key('position', $key)/@n"/>
    </xsl:for-each>
  </xsl:template>

  <!-- The output in $space that feeds input $inputId, traced further; nothing when none. -->
  <xsl:template name="Follow">
    <xsl:param name="inputId"/>
    <xsl:param name="space"/>
    <xsl:param name="ixI"/>
    <xsl:param name="target"/>
    <xsl:param name="steps"/>
    <xsl:variable name="out" select="key('feeder', string($inputId))[generate-id(../..) = generate-id($space)][1]"/>
    <xsl:if test="$out and string($inputId) != ''">
      <xsl:call-template name="FirstHalfWire">
        <xsl:with-param name="out" select="$out"/>
        <xsl:with-param name="ixI" select="$ixI"/>
        <xsl:with-param name="target" select="$target"/>
        <xsl:with-param name="steps" select="$steps"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- Traces output $out back to a kernel block and writes the wire from it to input $ixI of
       $target. A chain of structure blocks that comes back to an output it has passed would
       never end: a chain that has passed more outputs than the text has must have done so, and
       the transform stops with an error instead. (Counting keeps each step's cost constant, so
       chains of thousands of wire positioners trace in linear time.) -->
  <xsl:template name="FirstHalfWire">
    <xsl:param name="out"/>
    <xsl:param name="ixI"/>
    <xsl:param name="target"/>
    <xsl:param name="steps"/>
    <xsl:variable name="source" select="$out/.."/>
    <xsl:variable name="j" select="count($out/preceding-sibling::output) + 1"/>
    <xsl:choose>
      <xsl:when test="$steps &gt; $outputCount">
        <xsl:message terminate="yes">
          <xsl:text>Wire loop through structure blocks: input </xsl:text>
          <xsl:value-of select="$ixI"/>
          <xsl:text> of block "</xsl:text>
          <xsl:value-of select="$target/@name"/>
          <xsl:text>" (input id "</xsl:text>
          <xsl:value-of select="$target/input[position() = $ixI]/@id"/>
          <xsl:text>") is fed by a loop through "</xsl:text>
          <xsl:value-of select="$source/@name"/>
          <xsl:text>".</xsl:text>
        </xsl:message>
      </xsl:when>
      <xsl:when test="$source/@name = 'sTerminal'">
        <!-- Output j of the terminal is input j of the enclosing compound. -->
        <xsl:variable name="compound" select="$source/../.."/>
        <xsl:call-template name="Follow">
          <xsl:with-param name="inputId" select="$compound/input[position() = $j]/@id"/>
          <xsl:with-param name="space" select="$compound/.."/>
          <xsl:with-param name="ixI" select="$ixI"/>
          <xsl:with-param name="target" select="$target"/>
          <xsl:with-param name="steps" select="$steps + 1"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="$source/@name = 'Compound'">
        <!-- Output j of the compound is what feeds input j of its dTerminal inside. -->
        <xsl:variable name="inner" select="$source/space[1]"/>
        <xsl:call-template name="Follow">
          <xsl:with-param name="inputId" select="$inner/block[@name = 'dTerminal'][1]/input[position() = $j]/@id"/>
          <xsl:with-param name="space" select="$inner"/>
          <xsl:with-param name="ixI" select="$ixI"/>
          <xsl:with-param name="target" select="$target"/>
          <xsl:with-param name="steps" select="$steps + 1"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="$source/@name = 'wirePositioner'">
        <xsl:call-template name="Follow">
          <xsl:with-param name="inputId" select="$source/input[1]/@id"/>
          <xsl:with-param name="space" select="$source/.."/>
          <xsl:with-param name="ixI" select="$ixI"/>
          <xsl:with-param name="target" select="$target"/>
          <xsl:with-param name="steps" select="$steps + 1"/>
        </xsl:call-template>
      </xsl:when>
      <!-- A label carries no signal, and a dTerminal or a block outside a first space is no
           row of the table: neither drives a wire. -->
      <xsl:when test="$source/@name = 'label' or $source/@name = 'dTerminal'
                      or not($source/parent::space[not(preceding-sibling::space)])"/>
      <xsl:otherwise>
        <wire>
          <xsl:attribute name="FromBlock"><xsl:value-of select="$source/@name"/></xsl:attribute>
          <xsl:attribute name="OBid">
            <xsl:call-template name="DocumentPosition"><xsl:with-param name="of" select="$source"/></xsl:call-template>
          </xsl:attribute>
          <xsl:attribute name="ixO"><xsl:value-of select="$j"/></xsl:attribute>
          <xsl:attribute name="ixI"><xsl:value-of select="$ixI"/></xsl:attribute>
          <xsl:attribute name="IBid">
            <xsl:call-template name="DocumentPosition"><xsl:with-param name="of" select="$target"/></xsl:call-template>
          </xsl:attribute>
          <xsl:attribute name="ToBlock"><xsl:value-of select="$target/@name"/></xsl:attribute>
        </wire>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Library id of a block name; exact and case-sensitive; unknown names give 999. -->
  <xsl:template name="Name2Code">
    <xsl:param name="name" select="@name"/>
    <xsl:choose>
      <xsl:when test="$name = 'gain'">100</xsl:when>
      <xsl:when test="$name = 'Summator'">101</xsl:when>
      <xsl:when test="$name = 'T * B'">102</xsl:when>
      <xsl:when test="$name = 'T / B'">103</xsl:when>
      <xsl:when test="$name = '1 / X'">104</xsl:when>
      <xsl:when test="$name = 'pow' or $name = 'pow2'">105</xsl:when>
      <xsl:when test="$name = 'sqrt'">106</xsl:when>
      <xsl:when test="$name = 'cos'">110</xsl:when>
      <xsl:when test="$name = 'acos'">111</xsl:when>
      <xsl:when test="$name = 'cosh'">112</xsl:when>
      <xsl:when test="$name = 'sin'">113</xsl:when>
      <xsl:when test="$name = 'asin'">114</xsl:when>
      <xsl:when test="$name = 'sinh'">115</xsl:when>
      <xsl:when test="$name = 'tan'">116</xsl:when>
      <xsl:when test="$name = 'atan2'">118</xsl:when>
      <xsl:when test="$name = 'tanh'">119</xsl:when>
      <xsl:when test="$name = 'exp'">120</xsl:when>
      <xsl:when test="$name = 'ln'">121</xsl:when>
      <xsl:when test="$name = 'log10'">122</xsl:when>
      <xsl:when test="$name = 'bessel'">123</xsl:when>
      <xsl:when test="$name = 'Not'">127</xsl:when>
      <xsl:when test="$name = 'Logic'">128</xsl:when>
      <xsl:when test="$name = 'Comparator'">129</xsl:when>
      <xsl:when test="$name = 'hComparator'">130</xsl:when>
      <xsl:when test="$name = 'sign'">131</xsl:when>
      <xsl:when test="$name = 'abs'">132</xsl:when>
      <xsl:when test="$name = 'limit'">133</xsl:when>
      <xsl:when test="$name = 'relay'">134</xsl:when>
      <xsl:when test="$name = 'deadband'">135</xsl:when>
      <xsl:when test="$name = 'quantize'">136</xsl:when>
      <xsl:when test="$name = 'crossDetect'">137</xsl:when>
      <xsl:when test="$name = 'max'">138</xsl:when>
      <xsl:when test="$name = 'min'">139</xsl:when>
      <xsl:when test="$name = 'multiplexer'">140</xsl:when>
      <xsl:when test="$name = 'pulsTrain'">150</xsl:when>
      <xsl:when test="$name = 'SH'">151</xsl:when>
      <xsl:when test="$name = 'const'">700</xsl:when>
      <xsl:when test="$name = 'Delta(t-dT)'">701</xsl:when>
      <xsl:when test="$name = '1(t-dT)'">702</xsl:when>
      <xsl:when test="$name = 'v(t-dT)'">703</xsl:when>
      <xsl:when test="$name = 'a(t-dT)'">704</xsl:when>
      <xsl:when test="$name = 'sawtoothWave'">705</xsl:when>
      <xsl:when test="$name = 'squareWave'">706</xsl:when>
      <xsl:when test="$name = 'triangleWave'">707</xsl:when>
      <xsl:when test="$name = 'sinWave'">708</xsl:when>
      <xsl:when test="$name = 'NumcoreVar'">709</xsl:when>
      <xsl:when test="$name = 'prbs'">710</xsl:when>
      <xsl:when test="$name = 'noise'">711</xsl:when>
      <xsl:when test="$name = 'gaussian'">712</xsl:when>
      <xsl:when test="$name = 'Slider2'">750</xsl:when>
      <xsl:when test="$name = 'unknown'">798</xsl:when>
      <xsl:when test="$name = 'constraint'">898</xsl:when>
      <xsl:when test="$name = 'export'">800</xsl:when>
      <xsl:when test="$name = 'wTimeVar'">803</xsl:when>
      <xsl:when test="$name = 'stop'">804</xsl:when>
      <xsl:when test="$name = 'Oscillograph' or $name = 'Oscillograph2'">805</xsl:when>
      <xsl:when test="$name = 'Meter2'">806</xsl:when>
      <xsl:when test="$name = 'event'">807</xsl:when>
      <xsl:when test="$name = '1/z'">950</xsl:when>
      <xsl:when test="$name = '1/s'">951</xsl:when>
      <xsl:when test="$name = '1/e'">952</xsl:when>
      <xsl:when test="$name = '1/z+clk'">955</xsl:when>
      <xsl:when test="$name = '1/s+reset'">956</xsl:when>
      <xsl:when test="$name = '1/s+limit'">957</xsl:when>
      <xsl:when test="$name = '1/e+tay'">958</xsl:when>
      <xsl:when test="$name = 'transferFunction'">959</xsl:when>
      <xsl:when test="$name = 'stateSpace'">960</xsl:when>
      <!-- "SimProp !!!", "Compound", "import", "error", "x-parameter", "cost" and every
           other name -->
      <xsl:otherwise>999</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ===== Second cascade ===== -->

  <xsl:template match="Snd_var" mode="renumber">
    <xsl:variable name="rows" select="tabl_Blocks/block"/>
    <Snd_var>
      <xsl:copy-of select="simproperties"/>
      <tabl_Blocks AmountWithMemEff="{count($rows[starts-with(@ncID, '95')])}"
                   Amount1S="{count($rows[starts-with(@ncID, '951') or starts-with(@ncID, '956') or starts-with(@ncID, '957')])}"
                   AmountUnknown="{count($rows[starts-with(@ncID, '798')])}">
        <xsl:for-each select="$rows">
          <xsl:variable name="id" select="@row"/>
          <block ncID="{@ncID}" id="{$id}" nO="{@nO}" nI="{@nI}" nP="{@nP}" name="{@name}">
            <xsl:for-each select="param">
              <param Bid="{$id}" ixP="{position()}" value="{@value}" name="{@name}"/>
            </xsl:for-each>
          </block>
        </xsl:for-each>
      </tabl_Blocks>
      <tabl_Wires>
        <xsl:for-each select="$rows/wire">
          <wire OBid="{key('row', @OBid)/@row}" ixO="{@ixO}" ixI="{@ixI}"
                IBid="{../@row}" FromBlock="{@FromBlock}" ToBlock="{@ToBlock}"/>
        </xsl:for-each>
      </tabl_Wires>
    </Snd_var>
  </xsl:template>

</xsl:stylesheet>
