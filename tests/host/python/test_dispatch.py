"""Late-bound calls: members by name, Python values to VARIANT and back, errors."""
import pytest
import tolmaro

from conftest import CLSID, PROGID

DISP_E_TYPEMISMATCH = 0x80020005
DISP_E_BADPARAMCOUNT = 0x8002000E
DISP_E_OVERFLOW = 0x8002000A
CO_E_CLASSSTRING = 0x800401F3


def test_object_is_created_by_progid_and_by_clsid():
    by_progid = tolmaro.Dispatch(PROGID)
    by_clsid = tolmaro.Dispatch(CLSID)
    assert by_progid.Add(1, 2) == 3.0
    assert by_clsid.Add(1, 2) == 3.0
    assert by_progid != by_clsid  # two objects
    assert PROGID in repr(by_progid)


def test_unknown_progid_raises_com_error_naming_it():
    with pytest.raises(tolmaro.ComError) as e:
        tolmaro.Dispatch("TolmaroTest.NoSuchClass")
    assert e.value.hresult == CO_E_CLASSSTRING
    assert "TolmaroTest.NoSuchClass" in str(e.value)


def test_omitted_optional_argument_takes_its_default(calc):
    assert calc.Add(1.5) == 11.5
    assert calc.Add(1.5, 2) == 3.5
    assert calc.Describe(2) == "2,7,true,-1"
    assert calc.Describe(1, 200, False, -3) == "1,200,false,-3"


def test_property_put_then_get(calc):
    assert calc.Value == 0.0
    calc.Value = 4.25
    assert calc.Value == 4.25
    calc.value = 7  # names are case-insensitive, the integer is coerced
    assert calc.Value == 7.0


def test_property_with_arguments_reads_as_a_call(calc):
    assert calc.Cell(2, 3) == 23.0


def test_texts_round_trip_including_non_ascii(calc):
    assert calc.Concat("Модель ", "№1 ✓") == "Модель №1 ✓"
    assert calc.Concat("", "") == ""


def test_values_come_back_as_the_python_types_they_went_in_as(calc):
    assert calc.Echo(None) is None
    assert calc.Echo(True) is True
    assert calc.Echo(False) is False
    assert calc.Echo(-7) == -7 and isinstance(calc.Echo(-7), int)
    assert calc.Echo(2**40) == 2**40
    assert calc.Echo(0.5) == 0.5
    assert calc.Echo("x") == "x"


def test_an_object_passes_through_as_the_same_object(calc):
    other = tolmaro.Dispatch(PROGID)
    other.Value = 3
    back = calc.Echo(other)
    assert back == other
    assert back.Value == 3.0


def test_a_callable_becomes_an_object_whose_default_member_calls_it(calc):
    wrapped = calc.Echo(lambda a, b: a * 10 + b)
    assert isinstance(wrapped, tolmaro.Dispatch)
    assert wrapped(4, 2) == 42


def test_exception_of_a_callable_called_back_on_the_script_thread_reaches_the_script(calc):
    def divide(a, b):
        return a / b

    wrapped = calc.Echo(divide)
    assert wrapped(1, 4) == 0.25
    with pytest.raises(ZeroDivisionError):
        wrapped(1, 0)
    with pytest.raises(TypeError, match="list"):
        calc.Echo(lambda: [1])()  # returns a value that has no VARIANT


def test_unknown_member_raises_attribute_error_naming_it(calc):
    with pytest.raises(AttributeError, match="NoSuchMember"):
        calc.NoSuchMember
    with pytest.raises(AttributeError, match="NoSuchMember"):
        calc.NoSuchMember = 1
    assert not hasattr(calc, "NoSuchMember")


def test_read_only_and_write_only_members_are_refused_clearly(calc):
    with pytest.raises(AttributeError, match="Cell"):
        calc.Cell = 1
    with pytest.raises(tolmaro.ComError, match="Handler"):
        calc.Handler()  # put-only


def test_argument_the_object_rejects_raises_com_error_with_member_code_and_position(calc):
    with pytest.raises(tolmaro.ComError) as e:
        calc.Add(1, "zwei")
    assert e.value.hresult == DISP_E_TYPEMISMATCH
    assert e.value.argument == 2
    assert "Add" in e.value.member
    assert "0x80020005" in str(e.value)
    with pytest.raises(tolmaro.ComError) as e:
        calc.Describe(1e10)
    assert e.value.hresult == DISP_E_OVERFLOW
    with pytest.raises(tolmaro.ComError) as e:
        calc.Add(1, 2, 3)
    assert e.value.hresult == DISP_E_BADPARAMCOUNT


def test_values_that_have_no_variant_raise_type_error(calc):
    with pytest.raises(TypeError, match="list"):
        calc.Add([1], 2)
    with pytest.raises(TypeError, match="named arguments"):
        calc.Add(a=1)
    with pytest.raises(OverflowError):
        calc.Echo(2**70)


def test_register_reports_a_library_that_does_not_load(tmp_path):
    missing = tmp_path / "libnothing.so"
    with pytest.raises(OSError, match="libnothing"):
        tolmaro.register(str(missing))
